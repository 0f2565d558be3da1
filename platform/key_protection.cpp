// Machine-bound key protection on Linux, AES-256-GCM sealing and private key files (OpenSSL 3).
#include "platform/key_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/errno_text.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// These deleters let unique_ptr free each OpenSSL object on every early error return.
struct cipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct kdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct kdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using cipherCtx = std::unique_ptr<EVP_CIPHER_CTX, cipherCtxFree>;

// machineIdentityFrom tries these in order, and the first readable, non-blank one wins.
const std::array<std::string, 2> kMachineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// Fixed inputs of the wrapping-key derivation. Changing either makes every existing
// "credential.dat" unreadable, so they never change.
constexpr std::string_view kWrapSalt = "Sorvane Network";
// Used as the HKDF info input, next to the salt.
constexpr std::string_view kWrapLabel = "credential.dat machine wrapping key v1";

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// HKDF-SHA256 uses the default library context, with the identity as input key material, and
// derives exactly kAESKeyBytes (32) bytes. Nothing is stored, so the same identity always gives
// the same key. The digest name and the inputs are placed in writable buffers because the
// OSSL_PARAM constructors take non-const pointers.
std::expected<std::string, std::string> wrappingKey(std::string_view identity) {
    std::unique_ptr<EVP_KDF, kdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return std::unexpected(opensslError("hkdf"));
    std::unique_ptr<EVP_KDF_CTX, kdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return std::unexpected(opensslError("hkdf"));
    char digest[] = "SHA256";
    std::string ikm(identity), salt(kWrapSalt), info(kWrapLabel);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string key(kAESKeyBytes, '\0');
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), key.size(), params) != 1) {
        return std::unexpected(opensslError("hkdf"));
    }
    return key;
}

// The key size is checked before any context exists, so a wrong size yields the "invalid key size"
// text and never an OpenSSL error. The nonce length is not checked here; the callers pass
// kGCMNonceBytes bytes.
std::expected<cipherCtx, std::string> gcmContext(std::string_view key, std::string_view nonce, bool encrypt) {
    if (key.size() != kAESKeyBytes) return std::unexpected("crypto/aes: invalid key size " + std::to_string(key.size()));
    cipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::unexpected(opensslError("aes-gcm"));
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce), encrypt ? 1 : 0) != 1) {
        return std::unexpected(opensslError("aes-gcm"));
    }
    return ctx;
}

}  // namespace

// Drains the whole thread-local error queue, joining its reasons with "; ". Each reason is cut to
// fit 256 bytes. An empty queue gives "<what>: failed", for example "hkdf: failed".
std::string opensslError(std::string_view what) {
    std::string text(what);
    bool first = true;
    while (unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += first ? ": " : "; ";
        text += reason;
        first = false;
    }
    if (first) text += ": failed";
    return text;
}

// A count of zero returns an empty string without calling RAND_bytes.
std::expected<std::string, std::string> randomBytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        return std::unexpected(opensslError("random source"));
    }
    return out;
}

// The output starts as the nonce and is then resized. For a 5-byte plaintext it is 33 bytes: nonce
// 0–11, ciphertext 12–16, tag 17–32. GCM writes exactly as many cipher bytes as plain bytes, so
// the tag goes right after them. It can be fetched only after EncryptFinal.
std::expected<std::string, std::string> sealAESGCM(std::string_view key, std::string_view plaintext) {
    auto nonce = randomBytes(kGCMNonceBytes);
    if (!nonce) return std::unexpected(nonce.error());
    auto ctx = gcmContext(key, *nonce, true);
    if (!ctx) return std::unexpected(ctx.error());

    std::string out = *nonce;
    out.resize(kGCMNonceBytes + plaintext.size() + kGCMTagBytes);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kGCMNonceBytes;
    int written = 0, finalWritten = 0;
    // Empty plaintext skips the update step and gives 28 bytes: nonce and tag only.
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx->get(), cipher, &written, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
        return std::unexpected(opensslError("aes-gcm"));
    }
    if (EVP_EncryptFinal_ex(ctx->get(), cipher + written, &finalWritten) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kGCMTagBytes, cipher + plaintext.size()) != 1) {
        return std::unexpected(opensslError("aes-gcm"));
    }
    return out;
}

std::expected<std::string, std::string> openAESGCM(std::string_view key, std::string_view sealed) {
    // Fewer than 28 bytes cannot hold a nonce and a tag. A wrong-sized key still reports the size
    // error, as the longer path does: gcmContext rejects the key before the empty nonce is used. A
    // 27-byte input with a 32-byte key gives kAuthenticationFailed.
    if (sealed.size() < kGCMNonceBytes + kGCMTagBytes) {
        if (key.size() != kAESKeyBytes) return std::unexpected(gcmContext(key, "", false).error());
        return std::unexpected(std::string(kAuthenticationFailed));
    }
    std::string_view nonce = sealed.substr(0, kGCMNonceBytes);
    std::string_view cipher = sealed.substr(kGCMNonceBytes, sealed.size() - kGCMNonceBytes - kGCMTagBytes);
    // The tag is copied into a writable string because EVP_CIPHER_CTX_ctrl takes a non-const
    // pointer.
    std::string tag(sealed.substr(sealed.size() - kGCMTagBytes));
    auto ctx = gcmContext(key, nonce, false);
    if (!ctx) return std::unexpected(ctx.error());

    std::string plain(cipher.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0, finalWritten = 0;
    if (!cipher.empty() &&
        EVP_DecryptUpdate(ctx->get(), out, &written, bytes(cipher), static_cast<int>(cipher.size())) != 1) {
        return std::unexpected(opensslError("aes-gcm"));
    }
    // The expected tag must be set before DecryptFinal, which checks it. Until then, `plain` holds
    // unverified bytes, and it is dropped on failure.
    if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kGCMTagBytes, tag.data()) != 1) {
        return std::unexpected(opensslError("aes-gcm"));
    }
    if (EVP_DecryptFinal_ex(ctx->get(), out + written, &finalWritten) != 1) {
        // Clearing the queue keeps a later opensslError call from reporting this failure. Every
        // authentication failure gives the same fixed text.
        ERR_clear_error();
        return std::unexpected(std::string(kAuthenticationFailed));
    }
    return plain;
}

// SHA-256 gives 32 bytes, written high nibble first as 64 characters; the byte 0xa5 becomes "a5".
std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0f];
    }
    return out;
}

// A missing file, a blank file or a read error for one candidate does not stop the search. Each
// reason is recorded and the next candidate is tried. Only when all fail are the reasons joined
// with "; " into one error.
std::expected<std::string, std::string> machineIdentityFrom(std::span<const std::string> candidates) {
    std::string reasons;
    for (const std::string& path : candidates) {
        auto read = readKeyFile(path);
        std::string reason;
        if (!read) {
            reason = read.error();
        } else if (!*read) {
            reason = path + ": no such file";
        } else {
            // Surrounding white space, such as the file's trailing newline, is trimmed so it does
            // not change the derived key.
            std::string_view id = **read;
            while (!id.empty() && std::isspace(static_cast<unsigned char>(id.front()))) id.remove_prefix(1);
            while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.remove_suffix(1);
            if (!id.empty()) return std::string(id);
            reason = path + ": empty";
        }
        reasons += reasons.empty() ? reason : "; " + reason;
    }
    return std::unexpected("no machine id to protect the credential key with (" + reasons + ")");
}

std::expected<std::string, std::string> machineIdentity() { return machineIdentityFrom(kMachineIdFiles); }

std::expected<std::string, std::string> protectKeyFor(std::string_view identity, std::string_view key) {
    auto wrap = wrappingKey(identity);
    if (!wrap) return std::unexpected(wrap.error());
    return sealAESGCM(*wrap, key);
}

// Every open failure, whatever its cause, is reported as the same machine-mismatch text.
std::expected<std::string, std::string> unprotectKeyFor(std::string_view identity, std::string_view sealed) {
    auto wrap = wrappingKey(identity);
    if (!wrap) return std::unexpected(wrap.error());
    auto opened = openAESGCM(*wrap, sealed);
    if (!opened) {
        return std::unexpected("cannot unprotect the credential key: it was protected on another machine or altered");
    }
    return opened;
}

// Each call reads the identity files afresh, and errors in reading them come before any
// cryptography.
std::expected<std::string, std::string> protectMachineKey(std::string_view key) {
    auto identity = machineIdentity();
    if (!identity) return std::unexpected(identity.error());
    return protectKeyFor(*identity, key);
}

std::expected<std::string, std::string> unprotectMachineKey(std::string_view sealed) {
    auto identity = machineIdentity();
    if (!identity) return std::unexpected(identity.error());
    return unprotectKeyFor(*identity, sealed);
}

std::expected<std::optional<std::string>, std::string> readKeyFile(const std::string& path) {
    uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // A missing file is a success holding an empty optional, so callers can tell "absent"
        // apart from "unreadable".
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected("open " + path + ": " + errnoText(errno));
    }
    std::string content;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        // An interrupted read is retried, and a read of 0 bytes marks the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected("read " + path + ": " + errnoText(errno));
        if (n == 0) return std::optional<std::string>(std::move(content));
        content.append(chunk, static_cast<std::size_t>(n));
    }
}

std::expected<void, std::string> writeKeyFile(const std::string& path, std::string_view data, mode_t mode) {
    // The temporary file lies in the same folder as the target, so the rename stays on one file
    // system and replaces the target in one step. O_TRUNC discards any leftover temporary file.
    std::string temp = path + ".tmp";
    uniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return std::unexpected("open " + temp + ": " + errnoText(errno));
    auto fail = [&](const char* step) {
        // The message is built before unlink, so it reports the errno of the failed step and not
        // one that unlink may set.
        std::string message = std::string(step) + " " + temp + ": " + errnoText(errno);
        ::unlink(temp.c_str());
        return std::unexpected(message);
    };
    // The umask must not narrow the mode, and an earlier leftover may have had other bits.
    if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
    // Partial writes are resumed from the first unwritten byte.
    while (!data.empty()) {
        ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data is synced before the rename, so the name never points at unflushed contents. The
    // descriptor is closed before renaming.
    if (::fsync(fd.get()) != 0) return fail("sync");
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename");
    // The rename itself must reach the disk too, or a crash could bring the old file back.
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent, so the current folder is synced instead. A failure to
    // open or sync the folder does not fail the write.
    uniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

}  // namespace platform
