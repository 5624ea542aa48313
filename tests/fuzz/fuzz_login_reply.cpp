// The body of a login reply, as the service (or anything posing as it) sends it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "login.h"

namespace {

class CannedReply final : public vpn::http::Client {
public:
    std::string body;
    vpn::Result<vpn::http::Reply> send(const vpn::http::Request&) override {
        return vpn::http::Reply{200, {}, body};
    }
    vpn::Result<vpn::http::TlsDetails> tlsDetails(const vpn::http::TlsTarget&) override {
        return vpn::Error("unused");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CannedReply client;
    client.body.assign(reinterpret_cast<const char*>(data), size);
    auto p = vpn::loginFetch("svc.example", "user", "pass", client);
    if (p && (p->Server.empty() || p->UUID.empty())) __builtin_trap();
    return 0;
}
