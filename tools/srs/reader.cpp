/*
 * Parses a compiled rule-set file back into rules. openRuleSet checks the three-byte magic and the
 * version byte and inflates the rest; decodePayload then reads a rule count and that many rules.
 * Each rule starts with a type byte. A plain rule is a run of items, each a code byte and its
 * payload, closed by kItemEnd and an invert byte; a logical rule holds a mode, a sub-rule count,
 * the sub-rules and an invert byte. readRule and readLogicalRule call each other, with a depth
 * counter bounding the nesting. All readers share one ByteReader whose position advances with
 * every read, so the reads must follow the file's field order exactly.
 */
#include "reader.h"

#include <zlib.h>

#include <array>

#include "bytes.h"
#include "domain_set.h"

namespace srs {
namespace {

vpn::Error eof() { return vpn::Error("unexpected EOF"); }

// Nesting deeper than this is refused so a crafted file cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Inflates the whole zlib stream in 16 KiB steps, appending what each step produced; only a stream
// that reaches its end marker is accepted.
vpn::Result<std::string> inflateAll(std::string_view data) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return vpn::Error("zlib: cannot start");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    std::array<char, 16384> buf{};
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf.data(), buf.size() - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) return out;
    // Z_BUF_ERROR here means all input was consumed before the stream's end marker was reached.
    if (rc == Z_BUF_ERROR) return vpn::Error("zlib: unexpected EOF");
    return vpn::Error("zlib: invalid compressed data");
}

// Reads a uvarint count followed by that many length-prefixed strings; any short read returns
// false, which callers turn into the EOF error.
bool readStrings(ByteReader& in, DecodedItem& item) {
    std::uint64_t n = 0;
    if (!in.uvarint(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t len = 0;
        std::string s;
        if (!in.uvarint(len) || !in.bytes(len, s)) return false;
        item.strings.push_back(std::move(s));
    }
    return true;
}

bool readUint16s(ByteReader& in, DecodedItem& item) {
    std::uint64_t n = 0;
    if (!in.uvarint(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint16_t v = 0;
        if (!in.uint16BE(v)) return false;
        item.numbers.push_back(v);
    }
    return true;
}

// Bytes are widened into the same numbers vector the uint16 lists use, so a network-type item has
// the same shape as a port list for callers.
bool readUint8s(ByteReader& in, DecodedItem& item) {
    std::uint64_t n = 0;
    if (!in.uvarint(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t v = 0;
        if (!in.byte(v)) return false;
        item.numbers.push_back(v);
    }
    return true;
}

bool isStringList(std::uint8_t code) {
    switch (code) {
    case kItemNetwork: case kItemDomainKeyword: case kItemDomainRegex: case kItemSourcePortRange:
    case kItemPortRange: case kItemProcessName: case kItemProcessPath: case kItemPackageName:
    case kItemWifiSsid: case kItemWifiBssid: case kItemProcessPathRegex:
        return true;
    default:
        return false;
    }
}

// Dispatches on the item code to the payload shape that code carries. The two flag items carry no
// payload, so their presence alone is the value. Codes with no case here, such as
// kItemAdGuardDomain, are rejected, and the previous item's code goes into the message to show
// where reading stopped.
vpn::Status readItemPayload(ByteReader& in, DecodedItem& item, std::uint8_t last) {
    const std::uint8_t code = item.code;
    if (isStringList(code)) return readStrings(in, item) ? vpn::Status{} : eof();
    if (code == kItemQueryType || code == kItemSourcePort || code == kItemPort) {
        return readUint16s(in, item) ? vpn::Status{} : eof();
    }
    if (code == kItemNetworkType) return readUint8s(in, item) ? vpn::Status{} : eof();
    if (code == kItemNetworkIsExpensive || code == kItemNetworkIsConstrained) return {};
    if (code == kItemDomain) {
        auto keys = decodeDomainSet(in);
        if (!keys) return keys.error();
        item.domainKeys = std::move(*keys);
        return {};
    }
    if (code == kItemIpCidr || code == kItemSourceIpCidr) {
        auto ranges = decodeIpSet(in);
        if (!ranges) return ranges.error();
        item.ranges = std::move(*ranges);
        return {};
    }
    return vpn::Error("unknown rule item type: " + std::to_string(code) + ", last type: " + std::to_string(last));
}

vpn::Result<DecodedRule> readRule(ByteReader& in, int depth);

vpn::Status readPlainRule(ByteReader& in, DecodedRule& rule) {
    std::uint8_t last = 0;
    for (;;) {
        DecodedItem item;
        if (!in.byte(item.code)) return eof();
        if (item.code == kItemEnd) break;
        // last stays 0 for the first item, so an error there reports last type 0.
        if (auto st = readItemPayload(in, item, last); !st) return st;
        last = item.code;
        rule.items.push_back(std::move(item));
    }
    // The invert byte follows the end marker; any non-zero value counts as true.
    std::uint8_t invert = 0;
    if (!in.byte(invert)) return eof();
    rule.invert = invert != 0;
    return {};
}

vpn::Status readLogicalRule(ByteReader& in, DecodedRule& rule, int depth) {
    std::uint8_t mode = 0;
    if (!in.byte(mode)) return eof();
    // Only 0 (all) and 1 (any) map to LogicalMode values, so larger bytes are refused before the
    // cast.
    if (mode > 1) return vpn::Error("unknown logical mode: " + std::to_string(mode));
    rule.mode = static_cast<LogicalMode>(mode);
    std::uint64_t count = 0;
    if (!in.uvarint(count)) return eof();
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each sub-rule goes one level deeper; with kMaxDepth at 64 and the top at depth 0, a rule
        // at depth 65 is refused.
        auto sub = readRule(in, depth + 1);
        if (!sub) return sub.error();
        rule.rules.push_back(std::move(*sub));
    }
    std::uint8_t invert = 0;
    if (!in.byte(invert)) return eof();
    rule.invert = invert != 0;
    return {};
}

vpn::Result<DecodedRule> readRule(ByteReader& in, int depth) {
    if (depth > kMaxDepth) return vpn::Error("rules nested too deeply");
    std::uint8_t type = 0;
    if (!in.byte(type)) return eof();
    DecodedRule rule;
    vpn::Status st;
    // rule.type defaults to plain, so only the logical branch has to set it.
    if (type == static_cast<std::uint8_t>(RuleType::plain)) {
        st = readPlainRule(in, rule);
    } else if (type == static_cast<std::uint8_t>(RuleType::logical)) {
        rule.type = RuleType::logical;
        st = readLogicalRule(in, rule, depth);
    } else {
        return vpn::Error("unknown rule type: " + std::to_string(type));
    }
    if (!st) return st.error();
    return rule;
}

}  // namespace

// Scans from the back so that, for a code stored twice, the later item is returned; nullptr when
// the code is absent.
const DecodedItem* DecodedRule::item(std::uint8_t code) const {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->code == code) return &*it;
    }
    return nullptr;
}

vpn::Result<RuleSetFile> openRuleSet(std::string_view file, int maxVersion) {
    // The file must hold at least the three magic bytes plus the version byte; everything after
    // the fourth byte is the compressed payload.
    if (file.size() < 4 || file.substr(0, 3) != "SRS") return vpn::Error("invalid sing-box rule-set file");
    RuleSetFile out;
    // The version byte is read unsigned, so values 0 to 255 are possible before the maxVersion
    // check.
    out.version = static_cast<std::uint8_t>(file[3]);
    if (out.version > maxVersion) return vpn::Error("unsupported version: " + std::to_string(out.version));
    auto payload = inflateAll(file.substr(4));
    if (!payload) return payload.error();
    out.payload = std::move(*payload);
    return out;
}

vpn::Result<std::vector<DecodedRule>> decodePayload(std::string_view payload) {
    ByteReader in(payload);
    std::uint64_t count = 0;
    if (!in.uvarint(count)) return eof();
    std::vector<DecodedRule> rules;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto r = readRule(in, 0);
        if (!r) return r.error();
        rules.push_back(std::move(*r));
    }
    return rules;
}

vpn::Result<RuleSetFile> readRuleSet(std::string_view file, int maxVersion) {
    auto out = openRuleSet(file, maxVersion);
    if (!out) return out.error();
    auto rules = decodePayload(out->payload);
    if (!rules) return rules.error();
    out->rules = std::move(*rules);
    return out;
}

}  // namespace srs
