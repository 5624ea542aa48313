/*
 * Builds a self-signed P-256 certificate authority in memory and uses its key to sign server
 * certificates on request; certificatePem() exports only the authority's certificate.
 * newCertificate() fills the fields both kinds share, then the constructor and issueServer() set
 * the issuer, add extensions and sign last, since the signature covers everything added before it.
 * Any OpenSSL failure becomes a std::runtime_error through check().
 */
#include "fakes/service/test_authority.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>

namespace vpn::test {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

PKeyPtr newKey() {
    // EVP_EC_gen returns null on failure; PKeyPtr frees the key when the owner goes away.
    PKeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key generation failed");
    return key;
}

// IPv4 is tried first, then IPv6; 16 bytes holds either form.
bool isIPAddress(const std::string& s) {
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the issuer and subject so that "hash" and "keyid" values can be computed
    // from their keys; for the authority both are the same certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "bad extension");
    // X509_add_ext stores its own copy, so the extension built here is freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// An unsigned certificate with a random serial, a name and a day of validity.
X509Ptr newCertificate(const std::string& commonName, EVP_PKEY* key) {
    X509Ptr cert(X509_new(), &X509_free);
    check(cert != nullptr, "out of memory");
    std::uint32_t serial = 0;
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "random failed");
    // Version value 2 is X.509 v3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    // Shifting out one bit keeps the random serial positive even where long has 32 bits.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(serial >> 1));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

}  // namespace

TestAuthority::TestAuthority() {
    self_.key = newKey();
    self_.cert = newCertificate(kName, self_.key.get());
    X509* c = self_.cert.get();
    // Issuer equal to its own subject makes the authority self-signed.
    X509_set_issuer_name(c, X509_get_subject_name(c));
    addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(c, c, NID_subject_key_identifier, "hash");
    check(X509_sign(c, self_.key.get(), EVP_sha256()) > 0, "signing failed");
}

ServerIdentity TestAuthority::issueServer(const std::string& address) const {
    ServerIdentity id;
    id.key = newKey();
    id.cert = newCertificate(address, id.key.get());
    X509* c = id.cert.get();
    X509_set_issuer_name(c, X509_get_subject_name(self_.cert.get()));
    addExtension(c, self_.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, self_.cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(c, self_.cert.get(), NID_ext_key_usage, "serverAuth");
    // "keyid" takes the authority's subject key identifier, which the constructor added with
    // "hash".
    addExtension(c, self_.cert.get(), NID_authority_key_identifier, "keyid");
    addExtension(c, self_.cert.get(), NID_subject_alt_name, (isIPAddress(address) ? "IP:" : "DNS:") + address);
    // Signed with the authority's key, not the server's own.
    check(X509_sign(c, self_.key.get(), EVP_sha256()) > 0, "signing failed");
    return id;
}

std::string TestAuthority::certificatePem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), self_.cert.get()) == 1, "PEM encoding failed");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's buffer, so the bytes are copied into the string
    // before the BIO is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace vpn::test
