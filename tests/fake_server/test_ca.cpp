/*
 * Makes a P-256 authority and a localhost server certificate with OpenSSL, then writes both
 * certificates and the server's key as PEM. The authority is finished first, because the server
 * certificate takes its issuer name, key identifier and signature from it. The authority's key is
 * freed without being written, so nothing more can be signed with it afterwards.
 */
#include "test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace hvn::fake {

namespace {

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("test CA: key generation failed");
    return key;
}

// The context gives OpenSSL the two certificates to derive values from, such as "hash" from the
// key of cert. X509_add_ext appends a copy, so ext is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("test CA: bad extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* common_name, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour back tolerates a clock that runs slightly behind; the end is 30 days from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("test CA: cannot write " + path.string());
    // A non-null cert is what gets written; otherwise the key is, without a passphrase.
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    if (!ok)
        throw std::runtime_error("test CA: cannot write " + path.string());
}

} // namespace

TestCa make_test_ca(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "HVN test authority", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca, ca, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the names and extensions set above.
    X509_sign(ca, ca_key, EVP_sha256());

    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, "localhost", 2);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    add_ext(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, ca, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, ca, NID_ext_key_usage, "serverAuth");
    add_ext(cert, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    // Copied from the subject key identifier of ca, which must therefore be added before this.
    add_ext(cert, ca, NID_authority_key_identifier, "keyid");
    X509_sign(cert, ca_key, EVP_sha256());

    TestCa out{dir / "ca.pem", {dir / "server.pem", dir / "server.key"}};
    write_pem(out.ca_certificate, ca, nullptr);
    write_pem(out.server.certificate, cert, nullptr);
    write_pem(out.server.key, nullptr, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    return out;
}

} // namespace hvn::fake
