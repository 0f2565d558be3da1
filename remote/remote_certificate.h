// The gateway's self-signed certificate: "remote-direct.crt" and "remote-direct.key" in the data
// folder, made once and then reused for as long as both files exist.
#pragma once

#include <expected>
#include <string>

namespace remote {

/// The DNS name the certificate carries besides the address 127.0.0.1.
inline constexpr const char* kCertificateHostName = "sorvane-network.local";

/// Paths of the certificate (PEM "CERTIFICATE", 0640) and its key (PEM "RSA PRIVATE KEY", 0600).
struct certificateFiles {
    std::string certificate;
    std::string key;
};

/// Uses the pair in `dataDir` when both files exist; otherwise makes a new pair (RSA 3072,
/// random 128-bit serial, valid from an hour ago for ten years, server authentication only,
/// not a CA) and writes both, replacing either file. Gives the paths or the error.
std::expected<certificateFiles, std::string> ensureRemoteCertificate(const std::string& dataDir);

}  // namespace remote
