/*
 * Implements the crypto primitives over OpenSSL: one-shot and streaming SHA-256, lowercase hex,
 * random bytes, AES-256-GCM seal and open built on one context helper, and Ed25519 verification.
 * OpenSSL objects are held by unique_ptrs with their free functions, so every early return
 * releases them.
 */
#include "platform/crypto.h"

#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace vpn::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

constexpr std::size_t kTagSize = 16;

// Views string bytes as OpenSSL's unsigned char input; len narrows sizes to int for the EVP update
// calls.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
int len(std::string_view s) { return static_cast<int>(s.size()); }

// Checks key and nonce lengths before touching OpenSSL, so a 16-byte key fails with the size error
// rather than the set-up error. encrypt selects the direction.
Result<CipherCtx> gcmContext(std::string_view key, std::string_view nonce, bool encrypt) {
    if (key.size() != 32) return Error(fmt::format("crypto/aes: invalid key size {}", key.size()));
    if (nonce.size() != 12) return Error("crypto/cipher: incorrect nonce length given to GCM");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce), encrypt ? 1 : 0) != 1) {
        return Error("crypto: cipher set-up failed");
    }
    return ctx;
}

}  // namespace

std::string sha256(std::string_view data) {
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(bytes(data), data.size(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

struct Sha256Stream::State {
    MdCtx ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    // Reinitialising the same context resets it to an empty SHA-256 state without a new
    // allocation.
    void restart() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { state_->restart(); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) { EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()); }

std::string Sha256Stream::finish() {
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    unsigned int n = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n);
    // Restarting here lets the same stream hash a new input after finish.
    state_->restart();
    return out;
}

std::string hexLower(std::string_view b) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (const char c : b) {
        const auto u = static_cast<unsigned char>(c);
        // High nibble first, then low: byte 0xA3 gives "a3".
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
    return out;
}

Result<std::string> randomBytes(std::size_t n) {
    std::string out(n, '\0');
    // A request for zero bytes skips RAND_bytes and returns an empty string.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        return Error("crypto/rand: secure random source failed");
    }
    return out;
}

Result<std::string> aesGcmSeal(std::string_view key32, std::string_view nonce12, std::string_view plain,
                               std::string_view aad) {
    auto ctx = gcmContext(key32, nonce12, true);
    if (!ctx) return ctx.error();
    // GCM adds no padding, so the ciphertext has plain's length and the 16-byte tag goes right
    // after it.
    std::string out(plain.size() + kTagSize, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int n = 0;
    int fin = 0;
    // AAD is fed with a null output buffer before the plaintext. EncryptFinal adds no bytes in
    // GCM, and the tag is then read into the last 16 bytes.
    if ((!aad.empty() && EVP_EncryptUpdate(ctx->get(), nullptr, &n, bytes(aad), len(aad)) != 1) ||
        EVP_EncryptUpdate(ctx->get(), dst, &n, bytes(plain), len(plain)) != 1 ||
        EVP_EncryptFinal_ex(ctx->get(), dst + n, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plain.size()) != 1) {
        return Error("crypto: sealing failed");
    }
    return out;
}

Result<std::string> aesGcmOpen(std::string_view key32, std::string_view nonce12, std::string_view sealed,
                               std::string_view aad) {
    // Every failure after the argument checks, a tag mismatch included, gives this same error.
    const Error authFailed("cipher: message authentication failed");
    // Input shorter than a tag cannot hold one.
    if (sealed.size() < kTagSize) return authFailed;
    auto ctx = gcmContext(key32, nonce12, false);
    if (!ctx) return ctx.error();
    // All but the last 16 bytes are ciphertext; those 16 are the tag.
    const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
    std::string tag(sealed.substr(body.size()));
    std::string out(body.size(), '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int n = 0;
    int fin = 0;
    // The tag must be set before DecryptFinal, which is where it is checked. Bytes already written
    // to out are dropped on failure because out is not returned.
    if ((!aad.empty() && EVP_DecryptUpdate(ctx->get(), nullptr, &n, bytes(aad), len(aad)) != 1) ||
        EVP_DecryptUpdate(ctx->get(), dst, &n, bytes(body), len(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx->get(), dst + n, &fin) != 1) {
        return authFailed;
    }
    return out;
}

bool ed25519Verify(std::string_view publicKey32, std::string_view message, std::string_view signature64) {
    // Wrong key or signature lengths return false without calling OpenSSL.
    if (publicKey32.size() != 32 || signature64.size() != 64) return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey32), publicKey32.size()),
             &EVP_PKEY_free);
    if (!key) return false;
    MdCtx md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest is null and the one-shot DigestVerify is
    // used; only a return of 1 counts as valid.
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(md.get(), bytes(signature64), signature64.size(), bytes(message), message.size()) == 1;
}

}  // namespace vpn::crypto
