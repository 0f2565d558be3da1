// Machine-bound protection of the credential key, and the few cryptographic building blocks the
// server's secrets rest on: the random source, AES-256-GCM sealing and private key files.
//
// The key is sealed with AES-256-GCM under a wrapping key derived (HKDF-SHA256) from this
// machine's identity, /etc/machine-id or else /var/lib/dbus/machine-id, and a fixed label. The
// wrapping key is never stored, so a sealed key opens only on the machine that sealed it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

/// Bytes of an AES-256 key, of the GCM nonce and of the GCM tag.
inline constexpr std::size_t kAESKeyBytes = 32;
inline constexpr std::size_t kGCMNonceBytes = 12;
inline constexpr std::size_t kGCMTagBytes = 16;

/// Error text of a GCM open that fails authentication (wrong key, changed or cut bytes).
inline constexpr std::string_view kAuthenticationFailed = "message authentication failed";

/// `count` bytes from the system's cryptographic random source.
std::expected<std::string, std::string> randomBytes(std::size_t count);

/// Seals `plaintext` with AES-256-GCM under the 32-byte `key`, a fresh random nonce and no
/// additional data; gives nonce ‖ ciphertext ‖ tag. Thread-safe: no state is shared between calls.
std::expected<std::string, std::string> sealAESGCM(std::string_view key, std::string_view plaintext);

/// Opens nonce ‖ ciphertext ‖ tag made by sealAESGCM. Fails with kAuthenticationFailed when the
/// key is wrong or the bytes were changed or cut short.
std::expected<std::string, std::string> openAESGCM(std::string_view key, std::string_view sealed);

/// The lower-case hexadecimal SHA-256 digest of `data` (64 characters).
std::string sha256Hex(std::string_view data);

/// This machine's identity: the first readable, non-empty file of /etc/machine-id and
/// /var/lib/dbus/machine-id, without surrounding white space.
std::expected<std::string, std::string> machineIdentity();

/// machineIdentity over the given candidate files, in order.
std::expected<std::string, std::string> machineIdentityFrom(std::span<const std::string> candidates);

/// Seals `key` for this machine (the bytes "credential.dat" holds).
std::expected<std::string, std::string> protectMachineKey(std::string_view key);

/// Opens what protectMachineKey gave, on the same machine; fails on another machine or when the
/// bytes were changed.
std::expected<std::string, std::string> unprotectMachineKey(std::string_view sealed);

/// protectMachineKey with an explicit machine identity.
std::expected<std::string, std::string> protectKeyFor(std::string_view identity, std::string_view key);

/// unprotectMachineKey with an explicit machine identity.
std::expected<std::string, std::string> unprotectKeyFor(std::string_view identity, std::string_view sealed);

/// Reads a whole key file: its bytes, nullopt when there is no such file, or the error text of any
/// other failure ("open <path>: permission denied").
std::expected<std::optional<std::string>, std::string> readKeyFile(const std::string& path);

/// Writes `bytes` to `path` with exactly permission `mode`, replacing any file of that name in one
/// step (a temporary file in the same folder, flushed to disk, then renamed over it).
std::expected<void, std::string> writeKeyFile(const std::string& path, std::string_view bytes, mode_t mode);

/// "<what>: <OpenSSL's reasons>", emptying this thread's OpenSSL error queue.
std::string opensslError(std::string_view what);

}  // namespace platform
