// Machine-bound key protection, AES-GCM sealing and private key files.
#include "platform/key_protection.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

// 32 bytes, the key size that sealAESGCM accepts. The 9-byte key below is refused.
const std::string kKey(32, 'k');

TEST(aesGCM, sealsWithFreshNonceAndOpensOnlyUnaltered) {
    auto a = platform::sealAESGCM(kKey, "secret value");
    auto b = platform::sealAESGCM(kKey, "secret value");
    ASSERT_TRUE(a && b);
    // GCM adds no padding, so the 12-byte "secret value" gives exactly 12 bytes of ciphertext
    // between nonce and tag.
    EXPECT_EQ(a->size(), platform::kGCMNonceBytes + 12 + platform::kGCMTagBytes);
    // Sealing the same text twice gives different bytes because each call draws a new nonce.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(platform::openAESGCM(kKey, *a).value_or("?"), "secret value");
    // The plaintext must not appear anywhere in the sealed bytes.
    EXPECT_EQ(a->find("secret"), std::string::npos);

    // A changed byte anywhere (nonce, ciphertext, tag), a cut, or another key all fail alike.
    for (std::size_t position : {std::size_t{0}, std::size_t{14}, a->size() - 1}) {
        std::string altered = *a;
        // Flipping one low bit is enough. A change anywhere must give the same authentication
        // error, with no sign of which part was touched.
        altered[position] ^= 0x01;
        auto opened = platform::openAESGCM(kKey, altered);
        ASSERT_FALSE(opened) << position;
        EXPECT_EQ(opened.error(), platform::kAuthenticationFailed);
    }
    // A cut by one byte and a cut to 20 bytes both fail, like a sealed value from another key.
    EXPECT_FALSE(platform::openAESGCM(kKey, a->substr(0, a->size() - 1)));
    EXPECT_FALSE(platform::openAESGCM(kKey, a->substr(0, 20)));
    EXPECT_FALSE(platform::openAESGCM(std::string(32, 'x'), *a));
    EXPECT_FALSE(platform::sealAESGCM("short key", "x"));
}

TEST(aesGCM, emptyPlaintextStillCarriesNonceAndTag) {
    auto sealed = platform::sealAESGCM(kKey, "");
    ASSERT_TRUE(sealed);
    // With no plaintext the size is nonce plus tag alone, 28 bytes, and opening it gives back an
    // empty string, not an error.
    EXPECT_EQ(sealed->size(), 28u);
    EXPECT_EQ(platform::openAESGCM(kKey, *sealed).value_or("?"), "");
}

TEST(sha256Hex, knownDigest) {
    // Lower-case hex of the SHA-256 digest, 64 characters.
    EXPECT_EQ(platform::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(machineKey, opensOnlyOnTheSameMachineAndUnaltered) {
    // The machine identity is passed in, so one process can act as two machines.
    auto sealed = platform::protectKeyFor("machine-a", kKey);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find(kKey), std::string::npos);
    EXPECT_EQ(platform::unprotectKeyFor("machine-a", *sealed).value_or("?"), kKey);

    auto elsewhere = platform::unprotectKeyFor("machine-b", *sealed);
    ASSERT_FALSE(elsewhere);
    // A wrong machine gives its own message naming another machine, apart from the one for altered
    // bytes.
    EXPECT_NE(elsewhere.error().find("another machine"), std::string::npos);
    std::string altered = *sealed;
    // Flipping one bit of byte 20 must also make the open fail.
    altered[20] ^= 0x40;
    EXPECT_FALSE(platform::unprotectKeyFor("machine-a", altered));
}

TEST(machineKey, thisMachineRoundTrip) {
    // Skips where this host has no identity, since protectMachineKey has nothing to bind to.
    if (!platform::machineIdentity()) GTEST_SKIP() << "no machine id here";
    auto sealed = platform::protectMachineKey(kKey);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(platform::unprotectMachineKey(*sealed).value_or("?"), kKey);
}

TEST(machineKey, identityFromFirstUsableFile) {
    testing_support::tempDir dir;
    std::string missing = (dir.path() / "missing").string();
    // Candidates are tried in order. The missing file is passed over, and so is a file holding
    // only white space. The trailing newline of the first usable one is dropped.
    std::string empty = dir.write("empty", " \n").string();
    std::string second = dir.write("second", "0123abcd\n").string();

    std::vector<std::string> candidates = {missing, empty, second};
    EXPECT_EQ(platform::machineIdentityFrom(candidates).value_or("?"), "0123abcd");

    std::vector<std::string> none = {missing, empty};
    auto failed = platform::machineIdentityFrom(none);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("no machine id"), std::string::npos) << failed.error();
    // The failure message names the paths it tried, here the missing one.
    EXPECT_NE(failed.error().find(missing), std::string::npos) << failed.error();
}

TEST(keyFiles, writeReplacesWithExactModeAndReadTellsMissingFromBroken) {
    testing_support::tempDir dir;
    std::string path = (dir.path() / "credential.dat").string();
    // A missing file is a success holding no value, unlike an unreadable path, which is an error.
    EXPECT_FALSE(platform::readKeyFile(path).value());

    auto old = dir.write("credential.dat", "old");
    // The old file is 0644. After the write the mode is exactly 0600, so the old file's mode is
    // not carried over.
    std::filesystem::permissions(old, std::filesystem::perms(0644));
    // 9 bytes with a NUL inside, to show the content is handled as bytes and not cut at the NUL.
    ASSERT_TRUE(platform::writeKeyFile(path, std::string("new\0bytes", 9), 0600));
    EXPECT_EQ(platform::readKeyFile(path).value().value(), std::string("new\0bytes", 9));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No .tmp file is left beside the target once the write has succeeded.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    std::filesystem::create_directory(dir.path() / "folder");
    auto broken = platform::readKeyFile((dir.path() / "folder").string());
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("is a directory"), std::string::npos) << broken.error();
    // A write whose parent folder does not exist fails instead of creating folders.
    EXPECT_FALSE(platform::writeKeyFile((dir.path() / "nowhere" / "x").string(), "x", 0600));
}

}  // namespace
