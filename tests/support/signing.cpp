/*
 * Generates an Ed25519 key pair with OpenSSL and keeps only the raw 32-byte private seed and
 * public key, rebuilding the key object from the seed for every signature. signedCopy and
 * manifestJson let a test produce a signed manifest and the JSON document a source would serve.
 */
#include "support/signing.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "common/json.h"
#include "common/text.h"

namespace vpn::test {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string rawKey(EVP_PKEY* key, bool priv) {
    std::string out(32, '\0');
    std::size_t n = out.size();
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    // n goes in as the buffer size and comes back as the number of bytes written; any count other
    // than 32 is treated as failure.
    const int ok = priv ? EVP_PKEY_get_raw_private_key(key, dst, &n) : EVP_PKEY_get_raw_public_key(key, dst, &n);
    if (ok != 1 || n != 32) throw std::runtime_error("ed25519 key export failed");
    return out;
}

// Keys come out in the order file, sha256, size, because the ordered JSON type keeps insertion
// order.
json::Ordered assetJson(const Asset& a) { return {{"file", a.File}, {"sha256", a.SHA256}, {"size", a.Size}}; }

}  // namespace

TestSigner::TestSigner() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        throw std::runtime_error("ed25519 key generation failed");
    }
    PKey key(raw, &EVP_PKEY_free);
    private_ = rawKey(key.get(), true);
    public_ = rawKey(key.get(), false);
}

std::string TestSigner::publicKeyText() const { return text::base64Encode(public_, text::B64::std); }

std::string TestSigner::sign(const std::string& message) const {
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(private_.data()), private_.size()),
             &EVP_PKEY_free);
    MdCtx md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    // Ed25519 signs the message whole, so DigestSignInit takes no digest and a single DigestSign
    // call produces the 64-byte signature.
    if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("ed25519 signing failed");
    }
    return sig;
}

Manifest TestSigner::signedCopy(Manifest m) const {
    // Sig is cleared before the signing bytes are taken, so whatever the input manifest carried in
    // Sig has no effect on the result.
    m.Sig.clear();
    m.Sig = text::base64Encode(sign(manifestSigningBytes(m)), text::B64::std);
    return m;
}

std::string manifestJson(const Manifest& m) {
    const json::Ordered doc{{"version", m.Version},
                            {"notes", m.Notes},
                            {"client", assetJson(m.Client)},
                            {"server", assetJson(m.Server)},
                            {"sig", m.Sig}};
    return json::encodeIndented(doc);
}

}  // namespace vpn::test
