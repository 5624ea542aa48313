// Cryptographic primitives. Byte strings are carried in std::string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vpn::crypto {

std::string sha256(std::string_view data);  // 32 bytes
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
