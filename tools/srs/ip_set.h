// The address items of a rule set: prefixes and single addresses are merged
// into sorted, non-overlapping ranges, IPv4 before IPv6.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "common/result.h"

namespace srs {

// Addresses are carried as their bytes in network order: 4 for IPv4, 16 for
// IPv6 (an IPv4-mapped IPv6 address stays 16 bytes).
struct IpRange {
    std::string from;
    std::string to;  // inclusive

    bool operator==(const IpRange&) const = default;
};

vpn::Result<std::string> parseAddress(std::string_view text);
// "1.0.1.0/24", "2001:db8::/32" or a bare address; host bits are dropped.
vpn::Result<IpRange> parseRange(std::string_view text);
std::string formatAddress(std::string_view bytes);

// Sorts by family then start, and joins overlapping or adjacent ranges.
std::vector<IpRange> mergeRanges(std::vector<IpRange> ranges);
vpn::Result<std::vector<IpRange>> buildIpSet(const std::vector<std::string>& entries);

std::string encodeIpSet(const std::vector<IpRange>& merged);
vpn::Result<std::vector<IpRange>> decodeIpSet(ByteReader& in);

bool ipSetContains(const std::vector<IpRange>& ranges, std::string_view addr);

}  // namespace srs
