// A certificate authority made at test time, and server certificates it
// issues for a loopback address. Nothing is kept on disk but the authority's
// certificate, which tests hand to the client as an extra trust anchor.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace vpn::test {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

struct ServerIdentity {
    X509Ptr cert{nullptr, &X509_free};
    PKeyPtr key{nullptr, &EVP_PKEY_free};
};

class TestAuthority {
public:
    TestAuthority();  // throws std::runtime_error when OpenSSL fails

    // A certificate for `address` (an IP address or a host name, put in the
    // subject alternative name and the common name), valid from an hour ago
    // for a day, for TLS servers only.
    ServerIdentity issueServer(const std::string& address) const;

    std::string certificatePem() const;
    static constexpr const char* kName = "vpnclient test authority";

private:
    ServerIdentity self_;
};

}  // namespace vpn::test
