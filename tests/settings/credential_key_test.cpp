// The credential key at start-up (fresh, restart, legacy migration, broken files) and the sealed
// text of stored values.
#include "settings/credential_key.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/key_protection.h"
#include "settings/base64.h"
#include "store_fixture.h"

namespace {

using settingstest::storeFixture;

class credentialKey : public ::testing::Test {
protected:
    // Every test here is skipped when platform::machineIdentity yields nothing.
    void SetUp() override {
        if (!platform::machineIdentity()) GTEST_SKIP() << "no machine id here";
    }
    /// A fresh server record over the same data folder, as a restart makes.
    std::unique_ptr<server::server> restart() {
        // The new record shares only the data folder, and its credentialKey starts empty. That
        // forces initCredentialKey to rebuild the key from the files on disk.
        auto next = std::make_unique<server::server>();
        next->data = store.s.data;
        return next;
    }
    std::filesystem::path file(const char* name) const { return store.dir.path() / name; }

    storeFixture store;
};

TEST_F(credentialKey, firstStartCreatesProtectedFileThatLaterStartsReuse) {
    // Clearing the fixture's preset key, with neither key file present, makes this a first start.
    store.s.credentialKey.clear();
    ASSERT_TRUE(settings::initCredentialKey(store.s));
    EXPECT_EQ(store.s.credentialKey.size(), 32u);
    struct stat info {};
    ASSERT_EQ(::stat(file("credential.dat").c_str(), &info), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(file("credential.key")));
    // readKeyFile's result is unwrapped twice, once for the read succeeding and once for the file
    // having content.
    auto onDisk = platform::readKeyFile(file("credential.dat")).value().value();
    // The raw 32 key bytes do not appear anywhere in credential.dat, so the file holds a protected
    // form rather than the key itself.
    EXPECT_EQ(onDisk.find(store.s.credentialKey), std::string::npos);

    auto sealed = settings::encryptCredential(store.s, "provider key");
    ASSERT_TRUE(sealed);
    auto next = restart();
    ASSERT_TRUE(settings::initCredentialKey(*next));
    EXPECT_EQ(next->credentialKey, store.s.credentialKey);
    // Text sealed before the restart opens with the key reloaded from credential.dat.
    EXPECT_EQ(settings::decryptCredential(*next, *sealed).value_or("?"), "provider key");
}

TEST_F(credentialKey, legacyKeyIsMigratedAndLeftInPlace) {
    // The legacy key sits in credential.key and also in memory. Text sealed now must still open
    // once the next start has migrated the key.
    const std::string legacy(32, '\x07');
    store.dir.write("credential.key", legacy);
    store.s.credentialKey = legacy;
    auto sealed = settings::encryptCredential(store.s, "share password");
    ASSERT_TRUE(sealed);

    auto next = restart();
    ASSERT_TRUE(settings::initCredentialKey(*next));
    EXPECT_EQ(settings::decryptCredential(*next, *sealed).value_or("?"), "share password");
    EXPECT_TRUE(std::filesystem::exists(file("credential.dat")));
    // Migration copies the key and leaves the legacy file byte for byte as it was.
    EXPECT_EQ(platform::readKeyFile(file("credential.key")).value().value(), legacy);

    // From now on the protected file is the key; the legacy file is never read again.
    store.dir.write("credential.key", std::string(32, '\x08'));
    auto third = restart();
    ASSERT_TRUE(settings::initCredentialKey(*third));
    // credential.key now holds 0x08 bytes, yet the key is still the migrated one. Once
    // credential.dat exists, it decides.
    EXPECT_EQ(third->credentialKey, legacy);
}

TEST_F(credentialKey, badKeyFilesStopStartup) {
    struct testCase {
        const char* name;
        std::string legacy;          // credential.key content, when written
        std::string protectedBytes;  // credential.dat content, when written
        std::string error;           // expected error, or a part of it
    };
    // sealed31 is correctly protected but one byte short, so it is refused on length. altered
    // flips the low bit of byte 20 in a valid protected key, so unprotecting it fails.
    const std::string sealed31 = platform::protectMachineKey(std::string(31, 'a')).value();
    std::string altered = platform::protectMachineKey(std::string(32, 'a')).value();
    altered[20] ^= 0x01;
    const testCase cases[] = {
        {"legacy 31 bytes", std::string(31, 'a'), "", std::string(settings::kInvalidLegacyKey)},
        {"legacy 33 bytes", std::string(33, 'a'), "", std::string(settings::kInvalidLegacyKey)},
        {"protected key of 31 bytes", "", sealed31, std::string(settings::kInvalidProtectedKey)},
        {"altered protected file", "", altered, "another machine or altered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed every round so no case inherits files from the one before.
        std::filesystem::remove(file("credential.key"));
        std::filesystem::remove(file("credential.dat"));
        if (!c.legacy.empty()) store.dir.write("credential.key", c.legacy);
        if (!c.protectedBytes.empty()) store.dir.write("credential.dat", c.protectedBytes);
        auto next = restart();
        auto result = settings::initCredentialKey(*next);
        ASSERT_FALSE(result);
        // A substring match is used because the altered-file message is only known in part.
        EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        // A refused start leaves the key empty rather than half set.
        EXPECT_TRUE(next->credentialKey.empty());
        // A refused legacy key is not turned into a protected file either.
        if (!c.legacy.empty()) {
            EXPECT_FALSE(std::filesystem::exists(file("credential.dat")));
        }
    }
}

TEST_F(credentialKey, unreadableProtectedFileIsAnError) {
    // A directory with the file's name exists but cannot be read as a key file. The error has to
    // name credential.dat.
    std::filesystem::create_directory(file("credential.dat"));
    auto result = settings::initCredentialKey(store.s);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("credential.dat"), std::string::npos) << result.error();
}

// Unpadded, 38 characters carry 28 bytes: 36 characters for 27 bytes plus 2 for the last one. The
// cases below show that 12 of those bytes are the nonce, so an empty value still seals to 16 more
// bytes.
TEST(credentialText, emptyValueSealsTo38CharactersAndEverySealDiffers) {
    storeFixture store;
    auto a = settings::encryptCredential(store.s, "");
    auto b = settings::encryptCredential(store.s, "");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 38u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->find('='), std::string::npos);
    EXPECT_EQ(settings::decryptCredential(store.s, *a).value_or("?"), "");
}

TEST(credentialText, badStoredTextsFail) {
    storeFixture store;
    std::string good = settings::encryptCredential(store.s, "value").value();
    std::string changed = good;
    // Index 20 is changed to a different letter, which keeps the text valid base64 but alters the
    // sealed bytes underneath.
    changed[20] = changed[20] == 'A' ? 'B' : 'A';
    server::server other;
    // A record with a different 32-byte key is used to open text sealed under the fixture's key.
    other.credentialKey = std::string(32, 'o');

    struct testCase {
        const char* name;
        std::string text;
        std::string error;
    };
    // Eleven decoded bytes fall short of the 12-byte nonce and are refused before any
    // authentication. Exactly 12 bytes passes the length check and then fails authentication.
    const testCase cases[] = {
        {"empty text", "", std::string(settings::kInvalidEncryptedCredential)},
        {"shorter than a nonce", settings::encodeBase64Raw("0123456789a"), std::string(settings::kInvalidEncryptedCredential)},
        {"padded", settings::encodeBase64Raw("0123456789abcdefghijklmnopq") + "=", "illegal base64 data"},
        {"changed character", changed, std::string(platform::kAuthenticationFailed)},
        {"nonce only", settings::encodeBase64Raw("0123456789ab"), std::string(platform::kAuthenticationFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = settings::decryptCredential(store.s, c.text);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
    }
    auto elsewhere = settings::decryptCredential(other, good);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), platform::kAuthenticationFailed);
}

}  // namespace
