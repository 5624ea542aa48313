// Node links come from the clipboard and the command line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text.h"
#include "link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto p = vpn::parseLink(text);
    if (p && (p->Server.empty() || p->UUID.empty() || p->RealityPublic.empty())) __builtin_trap();
    // The same bytes as the payload of a link, to reach the JSON decoder.
    (void)vpn::parseLink("tunlet://" + vpn::text::base64Encode(text, vpn::text::B64::urlRaw));
    return 0;
}
