/*
 * Serialises rules to the binary rule-set format and wraps the result in the file header.
 * compileRuleSet goes through encodePayload, which checks the version, writes the rule count and
 * sends each rule to encodeRule. encodeRule picks the plain or logical encoder, and logical rules
 * recurse through encodeRule for their sub-rules. The finished payload is compressed with zlib at
 * its best level and prefixed by "SRS" and the version byte. Any rule error aborts the whole set,
 * so no partial output is returned.
 */
#include "writer.h"

#include <zlib.h>

#include "bytes.h"
#include "domain_set.h"
#include "ip_set.h"

namespace srs {
namespace {

// Writes nothing for an empty list; otherwise it writes the code byte, the count, and each string
// as its length followed by its bytes.
void putStrings(std::string& out, std::uint8_t code, const std::vector<std::string>& list) {
    if (list.empty()) return;
    out += static_cast<char>(code);
    putUvarint(out, list.size());
    for (const std::string& s : list) {
        putUvarint(out, s.size());
        out += s;
    }
}

void putUint16s(std::string& out, std::uint8_t code, const std::vector<std::uint16_t>& list) {
    if (list.empty()) return;
    out += static_cast<char>(code);
    putUvarint(out, list.size());
    for (std::uint16_t v : list) putUint16BE(out, v);
}

bool hasConditions(const Rule& r) {
    return !r.network.empty() || !r.domain.empty() || !r.domainSuffix.empty() || !r.domainKeyword.empty() ||
           !r.domainRegex.empty() || !r.ipCidr.empty() || !r.port.empty();
}

vpn::Status encodeRule(std::string& out, const Rule& rule, int version);

vpn::Status encodePlainRule(std::string& out, const Rule& r, int version) {
    // The engine refuses a rule set holding a rule that matches on nothing.
    if (!hasConditions(r)) return vpn::Error("missing conditions");
    out += static_cast<char>(RuleType::plain);
    putStrings(out, kItemNetwork, r.network);
    // Items go out in ascending code order: network 0x01, domain 0x02, keyword 0x03, regex 0x04,
    // address set 0x06, port 0x09. Exact names and suffixes share a single domain item whose keys
    // depend on the version.
    if (!r.domain.empty() || !r.domainSuffix.empty()) {
        out += static_cast<char>(kItemDomain);
        out += encodeDomainSet(domainKeys(r.domain, r.domainSuffix, version));
    }
    putStrings(out, kItemDomainKeyword, r.domainKeyword);
    putStrings(out, kItemDomainRegex, r.domainRegex);
    if (!r.ipCidr.empty()) {
        // The address strings are parsed here, and one unparsable entry fails the whole rule set.
        auto set = buildIpSet(r.ipCidr);
        if (!set) return set.error();
        out += static_cast<char>(kItemIpCidr);
        out += encodeIpSet(*set);
    }
    putUint16s(out, kItemPort, r.port);
    out += static_cast<char>(kItemEnd);
    out += static_cast<char>(r.invert ? 1 : 0);
    return {};
}

vpn::Status encodeLogicalRule(std::string& out, const Rule& r, int version) {
    out += static_cast<char>(RuleType::logical);
    // A logical rule is not checked for sub-rules, so an empty one is written with a count of
    // zero.
    out += static_cast<char>(r.mode);
    putUvarint(out, r.rules.size());
    for (const Rule& sub : r.rules) {
        if (auto st = encodeRule(out, sub, version); !st) return st;
    }
    out += static_cast<char>(r.invert ? 1 : 0);
    return {};
}

vpn::Status encodeRule(std::string& out, const Rule& rule, int version) {
    return rule.type == RuleType::logical ? encodeLogicalRule(out, rule, version)
                                          : encodePlainRule(out, rule, version);
}

vpn::Result<std::string> deflateBest(const std::string& payload) {
    // compressBound gives the worst-case compressed size for the input; compress2 overwrites size
    // with the actual length, which resize then trims to.
    uLongf size = compressBound(static_cast<uLong>(payload.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(payload.data()), static_cast<uLong>(payload.size()),
                             Z_BEST_COMPRESSION);
    if (rc != Z_OK) return vpn::Error("zlib: compression failed (" + std::to_string(rc) + ")");
    out.resize(size);
    return out;
}

}  // namespace

vpn::Result<std::string> encodePayload(const std::vector<Rule>& rules, int version) {
    if (version < kMinVersion || version > kMaxVersion) {
        return vpn::Error("unknown rule-set version: " + std::to_string(version));
    }
    std::string out;
    putUvarint(out, rules.size());
    for (const Rule& r : rules) {
        if (auto st = encodeRule(out, r, version); !st) return st.error();
    }
    return out;
}

vpn::Result<std::string> compileRuleSet(const std::vector<Rule>& rules, int version) {
    auto payload = encodePayload(rules, version);
    if (!payload) return payload.error();
    auto body = deflateBest(*payload);
    if (!body) return body.error();
    std::string file = "SRS";
    // encodePayload has already limited the version to 1 through 4, so it fits the single header
    // byte.
    file += static_cast<char>(version);
    file += *body;
    return file;
}

}  // namespace srs
