// Test support: an Ed25519 key pair made for the test, to sign manifests the
// way the update source does.
#pragma once

#include <string>

#include "manifest.h"

namespace vpn::test {

class TestSigner {
public:
    TestSigner();  // a fresh key pair

    const std::string& publicKey() const { return public_; }  // 32 bytes
    std::string publicKeyText() const;                        // standard base64
    std::string sign(const std::string& message) const;       // 64 bytes

    // The manifest with `Sig` set to the signature of its signed message.
    Manifest signedCopy(Manifest m) const;

private:
    std::string private_;  // 32-byte seed
    std::string public_;
};

// A manifest's JSON as an update source serves it.
std::string manifestJson(const Manifest& m);

}  // namespace vpn::test
