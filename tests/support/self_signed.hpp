// A self-signed certificate for 127.0.0.1, made with OpenSSL for the tests
// that need TLS on loopback.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace tv::testing {

// Writes cert.pem and key.pem into `dir`.
inline bool write_self_signed(const std::filesystem::path& dir) {
    // The unique_ptrs free the key and certificate on every return path, including early failures.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) return false;
    // The value 2 means X.509 v3, which is needed for the subjectAltName extension added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // The certificate is valid from one hour before now until one hour after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, which makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject for the extension context.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> san(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1"), X509_EXTENSION_free);
    if (!san || !X509_add_ext(cert.get(), san.get(), -1) || !X509_sign(cert.get(), key.get(), EVP_sha256())) return false;
    // Returns false if the file cannot be opened or if `put` fails. The file closes when the
    // lambda returns.
    auto write = [](const std::filesystem::path& path, auto&& put) {
        std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), std::fclose);
        return file && put(file.get());
    };
    return write(dir / "cert.pem", [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; }) &&
           write(dir / "key.pem", [&](FILE* f) {
               // The key is written without encryption, and the && means key.pem is skipped if
               // cert.pem fails.
               return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
           });
}

}  // namespace tv::testing
