// Making the gateway's self-signed certificate with OpenSSL.
#include "remote/remote_certificate.h"

#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/key_protection.h"

namespace remote {
namespace {

constexpr int kKeyBits = 3072;
constexpr const char* kCommonName = "Sorvane Network Direct Access";

struct pkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct x509Free {
    void operator()(X509* c) const { X509_free(c); }
};
struct bioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct bnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using pkeyPtr = std::unique_ptr<EVP_PKEY, pkeyFree>;
using x509Ptr = std::unique_ptr<X509, x509Free>;

std::unexpected<std::string> failure(std::string_view what) { return std::unexpected(platform::opensslError(what)); }

/// Ten calendar years after `now`, as the calendar counts them (29 February moves to 1 March).
std::time_t tenYearsAfter(std::time_t now) {
    std::tm t{};
    ::gmtime_r(&now, &t);
    t.tm_year += 10;
    return ::timegm(&t);
}

std::expected<void, std::string> addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext) return failure("certificate extension");
    int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (added != 1) return failure("certificate extension");
    return {};
}

std::expected<void, std::string> setSerial(X509* cert) {
    auto random = platform::randomBytes(16);  // uniform over 0 .. 2^128 - 1
    if (!random) return std::unexpected(random.error());
    std::unique_ptr<BIGNUM, bnFree> serial(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(random->data()), static_cast<int>(random->size()), nullptr));
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) return failure("certificate serial");
    return {};
}

std::expected<x509Ptr, std::string> makeCertificate(EVP_PKEY* key) {
    x509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1) return failure("certificate");
    if (auto serial = setSerial(cert.get()); !serial) return std::unexpected(serial.error());
    std::time_t now = std::time(nullptr);
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - 3600) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()), tenYearsAfter(now))) {
        return failure("certificate validity");
    }
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(kCommonName), -1,
                                   -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1) {
        return failure("certificate name");
    }
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::string altNames = std::string("DNS:") + kCertificateHostName + ",IP:127.0.0.1";
    for (auto [nid, value] : {std::pair<int, const char*>{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_subject_alt_name, altNames.c_str()}}) {
        if (auto added = addExtension(cert.get(), &ctx, nid, value); !added) return std::unexpected(added.error());
    }
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return failure("certificate signature");
    return cert;
}

/// The PEM text a writer puts into a memory BIO.
template <class Write>
std::expected<std::string, std::string> pemText(Write write, std::string_view what) {
    std::unique_ptr<BIO, bioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get())) return failure(what);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::expected<certificateFiles, std::string> ensureRemoteCertificate(const std::string& dataDir) {
    certificateFiles files{dataDir + "/remote-direct.crt", dataDir + "/remote-direct.key"};
    std::error_code ignored;
    if (std::filesystem::exists(files.certificate, ignored) && std::filesystem::exists(files.key, ignored)) return files;

    pkeyPtr key(EVP_RSA_gen(kKeyBits));
    if (!key) return failure("rsa key");
    auto cert = makeCertificate(key.get());
    if (!cert) return std::unexpected(cert.error());
    auto certPEM = pemText([&](BIO* b) { return PEM_write_bio_X509(b, cert->get()) == 1; }, "certificate pem");
    if (!certPEM) return std::unexpected(certPEM.error());
    // The traditional form of an RSA key is PKCS #1: "-----BEGIN RSA PRIVATE KEY-----".
    auto keyPEM = pemText(
        [&](BIO* b) { return PEM_write_bio_PrivateKey_traditional(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; },
        "private key pem");
    if (!keyPEM) return std::unexpected(keyPEM.error());

    if (auto written = platform::writeKeyFile(files.certificate, *certPEM, 0640); !written) {
        return std::unexpected(written.error());
    }
    if (auto written = platform::writeKeyFile(files.key, *keyPEM, 0600); !written) {
        // An old key beside the new certificate would be reused as a pair next time and never
        // match; without the certificate the next start makes a fresh pair instead.
        ::unlink(files.certificate.c_str());
        return std::unexpected(written.error());
    }
    return files;
}

}  // namespace remote
