// The credential key that seals every stored secret, and the two operations that turn a plain
// value into its stored text and back.
//
// Stored text: unpadded standard base64 of nonce (12 bytes) ‖ ciphertext ‖ GCM tag (16 bytes),
// AES-256-GCM under the credential key with no additional data. An empty value still gives 38
// characters.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "server/server.h"

namespace settings {

/// Error texts of initCredentialKey and decryptCredential.
inline constexpr std::string_view kInvalidLegacyKey = "invalid legacy credential key";
inline constexpr std::string_view kInvalidProtectedKey = "invalid DPAPI-protected credential key";
inline constexpr std::string_view kInvalidEncryptedCredential = "invalid encrypted credential";

/// Start-up: loads the key from "credential.dat" in the data folder, or on a first start
/// migrates the 32-byte "credential.key" (left in place) or draws a fresh random key, seals it
/// for this machine into "credential.dat" (0600), and sets s.credentialKey. Any error is fatal to
/// start-up. Runs before any request or background task, so nothing else touches the key yet.
std::expected<void, std::string> initCredentialKey(server::server& s);

/// The stored text of `plain`; a fresh nonce every call. Fails only when the random source fails
/// or the key is unusable. Thread-safe.
std::expected<std::string, std::string> encryptCredential(const server::server& s, std::string_view plain);

/// The plain value of a stored text: a base64 error, kInvalidEncryptedCredential when the text
/// decodes to fewer than 12 bytes, or an authentication error (wrong key, altered text).
/// Thread-safe.
std::expected<std::string, std::string> decryptCredential(const server::server& s, std::string_view stored);

}  // namespace settings
