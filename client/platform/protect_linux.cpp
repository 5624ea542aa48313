// Linux has no system data-protection service, so secrets are sealed with
// AES-256-GCM under a random machine key in a file only the owner can read.
#include <filesystem>

#include "platform/crypto.h"
#include "platform/fileio.h"
#include "platform/protect.h"

namespace vpn::platform {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
// Binds sealed values to this use, so nothing else sealed under the key passes.
constexpr std::string_view kPurpose = "vpnclient stored secret v1";

std::string keyPath(const std::string& keyDir) { return (std::filesystem::path(keyDir) / "machine-key").string(); }

Result<std::string> readKey(const std::string& path) {
    auto key = readWholeFile(path);
    if (!key) return key.error();
    if (key->size() != kKeySize) return Error("machine key " + path + " is damaged");
    return key;
}

// Two processes may need the key at once: the first file to land wins and
// both use it.
Result<std::string> createKey(const std::string& path) {
    auto fresh = crypto::randomBytes(kKeySize);
    if (!fresh) return fresh.error();
    auto created = writeNewFileAtomic(path, *fresh, 0600);
    if (!created) return created.error();
    if (*created) return fresh;
    return readKey(path);
}

Result<std::string> machineKey(const std::string& keyDir, bool createMissing) {
    const std::string path = keyPath(keyDir);
    auto key = readKey(path);
    if (key || !key.error().isNotFound() || !createMissing) return key;
    return createKey(path);
}

}  // namespace

Result<std::string> protectSecret(std::string_view plain, const std::string& keyDir) {
    auto key = machineKey(keyDir, true);
    if (!key) return key.error();
    auto nonce = crypto::randomBytes(kNonceSize);
    if (!nonce) return nonce.error();
    auto sealed = crypto::aesGcmSeal(*key, *nonce, plain, kPurpose);
    if (!sealed) return sealed.error();
    return *nonce + *sealed;
}

Result<std::string> unprotectSecret(std::string_view sealed, const std::string& keyDir) {
    auto key = machineKey(keyDir, false);
    if (!key) return key.error();
    if (sealed.size() < kNonceSize) return Error("cipher: message authentication failed");
    return crypto::aesGcmOpen(*key, sealed.substr(0, kNonceSize), sealed.substr(kNonceSize), kPurpose);
}

}  // namespace vpn::platform
