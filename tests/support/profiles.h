// Test support: nodes the stand-in engine's strict check accepts.
#pragma once

#include "store.h"

namespace vpn::test {

// A Reality public key of the right form: 32 bytes in URL-safe base64.
inline constexpr const char* kCheckableRealityKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";

// A full node (both transports): name 东京, server 203.0.113.7.
inline Profile checkableProfile() {
    Profile p;
    p.Name = "东京";
    p.Server = "203.0.113.7";
    p.SNI = "www.example.com";
    p.RealityPublic = kCheckableRealityKey;
    p.ShortID = "ab12";
    p.UUID = "7f3e9a2c-1b4d-4e8f-9a6b-0c2d4e6f8a1b";
    p.VlessPort = 443;
    p.Hy2Port = 8443;
    p.Hy2Password = "hy2pw";
    p.ObfsPassword = "obfspw";
    return p;
}

}  // namespace vpn::test
