// servers.json as an earlier version, another program or a damaged disk may
// have left it: decoding never fails and never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vpn::Store s = vpn::decodeStoreFile(text);
    (void)vpn::encodeStoreFile(s);
    return 0;
}
