/*
 * Parses address and prefix strings into byte ranges, merges them, and encodes and decodes the IP
 * part of a rule set. Addresses are raw network-order byte strings, so plain string comparison
 * orders them numerically within one family. parseRange turns a prefix into its first and last
 * address, and mergeRanges sorts the ranges and joins them. encodeIpSet writes a version byte, a
 * fixed 64-bit count and each range as length-prefixed bytes; decodeIpSet reads that layout back
 * and checks each range.
 */
#include "ip_set.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace srs {
namespace {

vpn::Error badEntry(std::string_view text) {
    return vpn::Error("invalid IP address or prefix: \"" + std::string(text) + "\"");
}

// Accepts 1–3 digits with no leading zero other than "0" itself, up to max (32 or 128); "024" and
// "129" on IPv4 are rejected.
bool parseBits(std::string_view text, int max, int& out) {
    if (text.empty() || text.size() > 3) return false;
    if (text.size() > 1 && text.front() == '0') return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

// The address one above `addr`, or false when it is the family's last.
bool increment(std::string& addr) {
    // Big-endian increment: carries from the last byte. If every byte is 0xFF, the address wraps
    // to all zeros and the function returns false.
    for (std::size_t i = addr.size(); i-- > 0;) {
        auto& b = reinterpret_cast<unsigned char&>(addr[i]);
        if (b != 0xFF) {
            ++b;
            return true;
        }
        b = 0;
    }
    return false;
}

bool touches(const IpRange& cur, const IpRange& next) {
    if (cur.to.size() != next.from.size()) return false;
    if (next.from <= cur.to) return true;
    std::string after = cur.to;
    return increment(after) && after == next.from;
}

bool readAddress(ByteReader& in, std::string& out) {
    std::uint64_t len = 0;
    if (!in.uvarint(len) || (len != 4 && len != 16)) return false;
    return in.bytes(len, out);
}

}  // namespace

vpn::Result<std::string> parseAddress(std::string_view text) {
    const std::string s(text);
    std::array<unsigned char, 16> buf{};
    if (inet_pton(AF_INET, s.c_str(), buf.data()) == 1) return std::string(buf.begin(), buf.begin() + 4);
    if (inet_pton(AF_INET6, s.c_str(), buf.data()) == 1) return std::string(buf.begin(), buf.end());
    return badEntry(text);
}

vpn::Result<IpRange> parseRange(std::string_view text) {
    const std::size_t slash = text.find('/');
    auto addr = parseAddress(text.substr(0, slash));
    // The error quotes the whole entry, prefix included.
    if (!addr) return badEntry(text);
    const int width = static_cast<int>(addr->size()) * 8;
    int bits = width;
    // Without a slash, substr(0, npos) is the whole text and bits stays at the full width, giving
    // a single-address range.
    if (slash != std::string_view::npos && !parseBits(text.substr(slash + 1), width, bits)) return badEntry(text);
    IpRange r{*addr, *addr};
    for (int i = bits; i < width; ++i) {
        const auto mask = static_cast<unsigned char>(0x80U >> (i % 8));
        r.from[i / 8] = static_cast<char>(static_cast<unsigned char>(r.from[i / 8]) & ~mask);
        r.to[i / 8] = static_cast<char>(static_cast<unsigned char>(r.to[i / 8]) | mask);
    }
    return r;
}

std::string formatAddress(std::string_view bytes) {
    char buf[INET6_ADDRSTRLEN] = {};
    const int family = bytes.size() == 4 ? AF_INET : AF_INET6;
    // Any length other than 4 or 16 prints as "?".
    if (bytes.size() != 4 && bytes.size() != 16) return "?";
    if (inet_ntop(family, bytes.data(), buf, sizeof buf) == nullptr) return "?";
    return buf;
}

std::vector<IpRange> mergeRanges(std::vector<IpRange> ranges) {
    // 4-byte IPv4 ranges sort before 16-byte IPv6 ranges.
    std::sort(ranges.begin(), ranges.end(), [](const IpRange& a, const IpRange& b) {
        if (a.from.size() != b.from.size()) return a.from.size() < b.from.size();
        return a.from < b.from;
    });
    std::vector<IpRange> out;
    for (IpRange& r : ranges) {
        if (!out.empty() && touches(out.back(), r)) {
            out.back().to = std::max(out.back().to, r.to);
        } else {
            out.push_back(std::move(r));
        }
    }
    return out;
}

vpn::Result<std::vector<IpRange>> buildIpSet(const std::vector<std::string>& entries) {
    std::vector<IpRange> ranges;
    for (const std::string& e : entries) {
        auto r = parseRange(e);
        if (!r) return r.error();
        ranges.push_back(std::move(*r));
    }
    return mergeRanges(std::move(ranges));
}

std::string encodeIpSet(const std::vector<IpRange>& merged) {
    std::string out(1, '\x01');  // set version
    // The count is a fixed 8-byte big-endian number, while the address lengths are varints.
    putUint64BE(out, merged.size());
    for (const IpRange& r : merged) {
        putUvarint(out, r.from.size());
        out += r.from;
        putUvarint(out, r.to.size());
        out += r.to;
    }
    return out;
}

vpn::Result<std::vector<IpRange>> decodeIpSet(ByteReader& in) {
    std::uint8_t version = 0;
    if (!in.byte(version)) return vpn::Error("unexpected EOF");
    if (version != 1) return vpn::Error("invalid IP set version: " + std::to_string(version));
    std::uint64_t count = 0;
    if (!in.uint64BE(count)) return vpn::Error("unexpected EOF");
    std::vector<IpRange> ranges;
    for (std::uint64_t i = 0; i < count; ++i) {
        IpRange r;
        if (!readAddress(in, r.from) || !readAddress(in, r.to)) return vpn::Error("IP set: bad range");
        // Only the form of each range is checked; order and overlap between ranges are not.
        if (r.from.size() != r.to.size() || r.to < r.from) return vpn::Error("IP set: bad range");
        ranges.push_back(std::move(r));
    }
    return ranges;
}

bool ipSetContains(const std::vector<IpRange>& ranges, std::string_view addr) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const IpRange& r) {
        // Linear scan; an address of the other family's length never matches.
        return r.from.size() == addr.size() && r.from <= addr && addr <= r.to;
    });
}

}  // namespace srs
