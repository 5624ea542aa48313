/*
 * Keeps the service address as base64url text of a 12-byte nonce followed by AES-GCM output under
 * a key hashed from the build label, and opens it at run time. builtinServer prefers a non-blank
 * TUNLET_SERVER value and otherwise opens the sealed build text; every failure gives "".
 * sealServer and cmdSealServer produce the text to put into the build.
 */
#include "serveraddr.h"

#include <cstdlib>

#include <fmt/format.h>

#include "buildinfo.h"
#include "common/text.h"
#include "platform/crypto.h"

namespace vpn {
namespace {

constexpr std::size_t kNonceSize = 12;
const Error kSealUsage("用法: vpnclient sealserver <服务器地址>");

}  // namespace

Result<std::string> addrGCM() {
    const std::string label = build::kSealLabel;
    // Any other length fails, so there is no key and builtinServer returns "".
    if (label.size() != 40) return Error("sealing label must be 40 characters");
    return crypto::sha256(label);
}

std::string openSealed(const std::string& sealed, const std::string& key) {
    auto raw = text::base64Decode(sealed, text::B64::urlRaw);
    // Text that does not decode, or fewer than 12 bytes, gives "". The bytes after the nonce go to
    // aesGcmOpen, and its failure also gives "".
    if (!raw || raw->size() < kNonceSize) return {};
    auto plain = crypto::aesGcmOpen(key, raw->substr(0, kNonceSize), raw->substr(kNonceSize));
    return plain ? *plain : std::string();
}

std::string builtinServer() {
    if (const char* env = std::getenv("TUNLET_SERVER")) {
        std::string v = text::trimSpace(env);
        if (!v.empty()) return v;
    }
    auto key = addrGCM();
    if (!key) return {};
    return openSealed(build::kSealedServer, *key);
}

Result<std::string> sealServer(const std::string& address) {
    auto key = addrGCM();
    if (!key) return key.error();
    auto nonce = crypto::randomBytes(kNonceSize);
    if (!nonce) return nonce.error();
    // The address is trimmed before sealing, so the opened address has no surrounding spaces.
    auto sealed = crypto::aesGcmSeal(*key, *nonce, text::trimSpace(address));
    if (!sealed) return sealed.error();
    // The nonce comes first, which is where openSealed reads it.
    return text::base64Encode(*nonce + *sealed, text::B64::urlRaw);
}

Status cmdSealServer(const std::string& address) {
    if (address.empty()) return kSealUsage;
    auto sealed = sealServer(address);
    if (!sealed) return sealed.error();
    fmt::print("把下面这行粘贴到 client/serveraddr 的 sealedServer：\n");
    fmt::print("var sealedServer = {}\n", text::quote(*sealed));
    return {};
}

Status cmdSealServerArgs(const Args& args) {
    // args[0] is the command word and the address is args[1]; further words are ignored.
    if (args.size() < 2) return kSealUsage;
    return cmdSealServer(args[1]);
}

}  // namespace vpn
