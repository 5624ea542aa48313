// Cryptographic primitives. Byte strings are carried in std::string.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vpn::crypto {

std::string sha256(std::string_view data);  // 32 bytes

// SHA-256 of data that arrives in pieces, so large files need not be held
// in memory.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view data);
    std::string finish();  // 32 bytes; the stream starts over afterwards

private:
    struct State;
    std::unique_ptr<State> state_;
};
std::string hexLower(std::string_view bytes);

// From the system's secure random source.
Result<std::string> randomBytes(std::size_t n);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the result.
Result<std::string> aesGcmSeal(std::string_view key32, std::string_view nonce12, std::string_view plain,
                               std::string_view aad = {});
// Fails with "cipher: message authentication failed" on a wrong key or damaged input.
Result<std::string> aesGcmOpen(std::string_view key32, std::string_view nonce12, std::string_view sealed,
                               std::string_view aad = {});

// Plain Ed25519 (RFC 8032) signature check.
bool ed25519Verify(std::string_view publicKey32, std::string_view message, std::string_view signature64);

}  // namespace vpn::crypto
