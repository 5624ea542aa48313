// The update manifest the update source publishes, and its Ed25519 signature.
//
// The signature covers a canonical encoding of the manifest (see
// manifestSigningBytes), not the bytes as served, so the publisher and the
// client must agree on every detail of that encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vpn {

// One published file under /update/files/.
struct Asset {
    std::string File;
    std::string SHA256;     // hex
    std::int64_t Size = 0;  // bytes; 0 or less when not given

    bool operator==(const Asset&) const = default;
};

struct Manifest {
    std::string Version;
    std::string Notes;  // Chinese release notes
    Asset Client;       // the client installer
    Asset Server;       // signed with the rest, never downloaded here
    std::string Sig;    // standard base64 of the 64-byte signature

    bool operator==(const Manifest&) const = default;
};

// Reads /update/manifest.json; keys the client does not know are dropped.
Result<Manifest> decodeManifest(std::string_view text);

// The signed message: the manifest with an empty `sig`, as compact JSON with
// members in field order and the escapes the publisher uses.
std::string manifestSigningBytes(const Manifest& m);

// Whether `sig` is a valid plain Ed25519 signature of the signed message
// under the key (standard base64 of 32 bytes). A key of any other length, or
// a signature that is not base64, refuses the manifest.
bool verifyManifest(std::string_view publicKeyText, const Manifest& m);

}  // namespace vpn
