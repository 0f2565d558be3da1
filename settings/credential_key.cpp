// Loading, migrating and creating the credential key; sealing and opening stored values.
#include "settings/credential_key.h"

#include "platform/key_protection.h"
#include "settings/base64.h"

namespace settings {
namespace {

/// Makes "credential.dat" from a key that is not yet protected (fresh or legacy) and gives it.
std::expected<std::string, std::string> createProtectedKey(const std::string& dataDir) {
    std::string key;
    auto legacy = platform::readKeyFile(dataDir + "/credential.key");
    if (!legacy) return std::unexpected(legacy.error());
    // No legacy file was found, so a fresh random key is drawn.
    if (!*legacy) {
        auto drawn = platform::randomBytes(platform::kAESKeyBytes);
        if (!drawn) return std::unexpected(drawn.error());
        key = std::move(*drawn);
    } else {
        // A legacy key of the wrong size stops start-up rather than being replaced. A different
        // key could not open the values that were already sealed.
        if ((*legacy)->size() != platform::kAESKeyBytes) return std::unexpected(std::string(kInvalidLegacyKey));
        key = std::move(**legacy);
    }
    // Only the machine-protected form goes to disk; the plain key is returned for use in this run.
    auto sealed = platform::protectMachineKey(key);
    if (!sealed) return std::unexpected(sealed.error());
    if (auto written = platform::writeKeyFile(dataDir + "/credential.dat", *sealed, 0600); !written) {
        return std::unexpected(written.error());
    }
    return key;
}

}  // namespace

std::expected<void, std::string> initCredentialKey(server::server& s) {
    // A failed read is kept apart from a missing file. Only a missing file leads to creating a
    // key, so an unreadable file never replaces the key that sealed the stored values.
    auto stored = platform::readKeyFile(s.data + "/credential.dat");
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) {
        auto created = createProtectedKey(s.data);
        if (!created) return std::unexpected(created.error());
        s.credentialKey = std::move(*created);
        return {};
    }
    auto key = platform::unprotectMachineKey(**stored);
    if (!key) return std::unexpected(key.error());
    // The unprotected bytes must still be an AES key of the expected size before they are used.
    if (key->size() != platform::kAESKeyBytes) return std::unexpected(std::string(kInvalidProtectedKey));
    s.credentialKey = std::move(*key);
    return {};
}

std::expected<std::string, std::string> encryptCredential(const server::server& s, std::string_view plain) {
    auto sealed = platform::sealAESGCM(s.credentialKey, plain);
    if (!sealed) return std::unexpected(sealed.error());
    // The sealed bytes are encoded in the standard alphabet without padding. An empty value gives
    // 28 bytes, which become (112 + 2) / 3 = 38 characters.
    return encodeBase64Raw(*sealed);
}

std::expected<std::string, std::string> decryptCredential(const server::server& s, std::string_view stored) {
    auto raw = decodeBase64Raw(stored);
    if (!raw) return std::unexpected(raw.error());
    // This only rules out input shorter than the nonce; any other bad length or altered byte is
    // left to openAESGCM to reject.
    if (raw->size() < platform::kGCMNonceBytes) return std::unexpected(std::string(kInvalidEncryptedCredential));
    return platform::openAESGCM(s.credentialKey, *raw);
}

}  // namespace settings
