/*
 * Checks an engine configuration file the way the engine's "check" does, without starting
 * anything, and reports the first fatal error as text plus any deprecation warnings.
 * checkConfigFile reads the file, parses it as JSON with comments allowed, runs decodeFault, then
 * hands the document to Builder. Builder runs its steps in a fixed order, because later steps read
 * tag sets that earlier ones fill: DNS server tags come before the resolver lookups, and rule-set
 * tags before the inbound address sets. The small JSON helpers give an empty value for a missing
 * or mistyped member, so every check treats an absent field like an empty one.
 */
#include "configcheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "common/text.h"
#include "ruleset.h"

namespace fake {
namespace {

using Fault = std::optional<std::string>;

// Returns a static null Json when o is not an object or has no such key, so lookups can chain
// through missing levels without checks.
const Json& member(const Json& o, const char* key) {
    static const Json none;
    if (o.is_object() && o.contains(key)) return o[key];
    return none;
}

// A non-string value, numbers included, reads as empty.
std::string str(const Json& o, const char* key) {
    const Json& v = member(o, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// True only for a JSON true; the string "true" reads as false.
bool flag(const Json& o, const char* key) {
    const Json& v = member(o, key);
    return v.is_boolean() && v.get<bool>();
}

// A single string becomes a one-element list; anything that is neither a string nor an array gives
// an empty list.
std::vector<std::string> strList(const Json& v) {
    if (v.is_string()) return {v.get<std::string>()};
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const auto& e : v) out.push_back(e.get<std::string>());
    }
    return out;
}

// A missing or non-array member gives a static empty array, so size() and loops work on it as they
// stand.
const Json& list(const Json& o, const char* key) {
    static const Json empty = Json::array();
    const Json& v = member(o, key);
    return v.is_array() ? v : empty;
}

bool oneOf(const std::string& v, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed) {
        if (v == a) return true;
    }
    return false;
}

bool isDomainStrategy(const std::string& s) {
    return oneOf(s, {"", "as_is", "prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"});
}

bool isHostName(const std::string& s) {
    if (s.empty() || s.front() == '.') return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// An empty side is allowed. Otherwise the side must be at most five digits, which keeps stoi
// within int, with a value of at most 65535, so "65536" fails.
bool isPortBound(const std::string& s) {
    if (s.empty()) return true;
    if (s.size() > 5) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(s) <= 65535;
}

// "a:b", either side may be left out; a bare port is refused.
bool isPortRange(const std::string& s) {
    // ":443" and "1000:" pass, a bare "443" is refused, and "1:70000" fails on its upper bound.
    const auto colon = s.find(':');
    if (colon == std::string::npos) return false;
    return isPortBound(s.substr(0, colon)) && isPortBound(s.substr(colon + 1));
}

// Lower-cases only the first letter of the system message, so "No such file..." becomes "no such
// file...".
std::string errnoText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// Returns the error text, or nullopt with the whole file in out; errno is read right after the
// failed open.
std::optional<std::string> readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "open " + path + ": " + errnoText(errno);
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return std::nullopt;
}

// Parses without throwing and allows comments; a bad document comes back discarded, which callers
// test with is_discarded.
Json parseWithComments(const std::string& text) { return Json::parse(text, nullptr, false, true); }

// Builds every part of a decoded configuration the way "check" does,
// without starting anything.
class Builder {
public:
    // Keeps references to the document and to the caller's warning list, so both must outlive the
    // Builder.
    Builder(const Json& doc, std::vector<std::string>& warnings) : doc_(doc), warnings_(warnings) {}

    // Runs the steps in list order and stops at the first fault. domainResolvers reads the tags
    // that dnsServers and the outbound checks collected, and addressSets reads the tags from
    // ruleSets, so those must run first.
    Fault build() {
        for (auto step :
             {&Builder::logLevel, &Builder::dnsServers, &Builder::inbounds, &Builder::outbounds, &Builder::ruleSets,
              &Builder::routeRules, &Builder::dnsRules, &Builder::addressSets, &Builder::domainResolvers}) {
            if (auto e = (this->*step)()) return e;
        }
        return std::nullopt;
    }

private:
    // A removed feature is fatal unless its ENABLE_DEPRECATED_ switch is on.
    Fault deprecated(const std::string& name, const std::string& what) {
        // Only the exact value "true" turns the fault into a warning. Any other value, or no
        // variable at all, keeps it fatal. For example the name TUN_GSO reads
        // ENABLE_DEPRECATED_TUN_GSO.
        const char* on = std::getenv(("ENABLE_DEPRECATED_" + name).c_str());
        if (on != nullptr && std::string(on) == "true") {
            warnings_.push_back(what + " is deprecated in sing-box 1.10.0 and will be removed in sing-box 1.12.0");
            return std::nullopt;
        }
        return "to continuing using this feature, set environment variable ENABLE_DEPRECATED_" + name + "=true";
    }

    Fault logLevel() {
        const std::string level = str(member(doc_, "log"), "level");
        // A missing log section or level reads as empty and passes.
        if (oneOf(level, {"", "trace", "debug", "info", "warn", "warning", "error", "fatal", "panic"})) return {};
        return "parse log level: not a valid logrus Level: \"" + level + "\"";
    }

    Fault dnsServers() {
        const Json& dns = member(doc_, "dns");
        if (!isDomainStrategy(str(dns, "strategy"))) return "unknown domain strategy: " + str(dns, "strategy");
        const Json& servers = list(dns, "servers");
        for (std::size_t i = 0; i < servers.size(); ++i) {
            const Json& s = servers[i];
            const std::string tag = str(s, "tag");
            // Only non-empty tags are recorded and checked for duplicates, and a tag is recorded
            // before its server is checked.
            if (!tag.empty() && !dnsTags_.insert(tag).second) return "duplicate dns server tag: " + tag;
            // The index counts every server, tagged or not.
            if (auto e = dnsServer(s)) return "initialize DNS server[" + std::to_string(i) + "]: " + *e;
        }
        return std::nullopt;
    }

    Fault dnsServer(const Json& s) {
        const std::string type = str(s, "type");
        // A server without a type is the legacy form: it only adds a warning and gets no further
        // checks.
        if (type.empty()) {
            warnings_.push_back(
                "legacy DNS servers is deprecated in sing-box 1.12.0 and will be removed in sing-box 1.14.0");
            return std::nullopt;
        }
        // Types outside this list pass without any address checks.
        if (!oneOf(type, {"udp", "tcp", "tls", "quic", "https", "h3"})) return std::nullopt;
        const std::string server = str(s, "server");
        if (server.empty() || (!isIPAddress(server) && !isHostName(server))) return "invalid server address";
        if (auto e = tls(member(s, "tls"), server)) return e;
        return needsResolver(s, server);
    }

    Fault inbounds() {
        // Inbound tags are checked only for duplicates, in a set local to this step.
        std::set<std::string> tags;
        const Json& in = list(doc_, "inbounds");
        for (std::size_t i = 0; i < in.size(); ++i) {
            const std::string tag = str(in[i], "tag");
            if (!tag.empty() && !tags.insert(tag).second) return "duplicate inbound tag: " + tag;
            if (auto e = inboundDeprecations(in[i])) return e;
        }
        return std::nullopt;
    }

    // The first deprecated group found decides the fault. Any value that is present, even false or
    // empty, counts, because only null is skipped.
    Fault inboundDeprecations(const Json& in) {
        for (const char* key : {"sniff", "sniff_override_destination", "sniff_timeout", "domain_strategy",
                                "udp_disable_domain_unmapping"}) {
            if (!member(in, key).is_null()) return deprecated("INBOUND_OPTIONS", "legacy inbound fields");
        }
        for (const char* key : {"inet4_address", "inet6_address", "inet4_route_address", "inet6_route_address",
                                "inet4_route_exclude_address", "inet6_route_exclude_address"}) {
            if (!member(in, key).is_null()) return deprecated("TUN_ADDRESS_X", "legacy tun address fields");
        }
        if (!member(in, "gso").is_null()) return deprecated("TUN_GSO", "GSO option in tun");
        return std::nullopt;
    }

    Fault outbounds() {
        std::set<std::string> tags;
        const Json& out = list(doc_, "outbounds");
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::string tag = str(out[i], "tag");
            // A duplicate tag fails before the outbound itself is checked.
            if (!tag.empty() && !tags.insert(tag).second) return "duplicate outbound/endpoint tag: " + tag;
            if (auto e = outbound(out[i])) return "initialize outbound[" + std::to_string(i) + "]: " + *e;
        }
        return std::nullopt;
    }

    Fault outbound(const Json& o) {
        const std::string type = str(o, "type");
        if (type == "block" || type == "dns") return deprecated("SPECIAL_OUTBOUNDS", "legacy special outbounds");
        if (type == "selector" || type == "urltest") {
            // selector and urltest need at least one member tag, given as a string or as an array.
            if (strList(member(o, "outbounds")).empty()) return "missing tags";
            return std::nullopt;
        }
        if (type == "vless") return vless(o);
        if (type == "hysteria2") return hysteria2(o);
        // Any other type passes unchecked.
        return std::nullopt;
    }

    Fault vless(const Json& o) {
        const std::string flow = str(o, "flow");
        // The flow may be empty or the single vision value, nothing else.
        if (!flow.empty() && flow != "xtls-rprx-vision") return "unsupported flow: " + flow;
        if (!oneOf(str(o, "network"), {"", "tcp", "udp"})) return "unknown network: " + str(o, "network");
        if (!oneOf(str(o, "packet_encoding"), {"", "packetaddr", "xudp"})) {
            return "unknown packet encoding: " + str(o, "packet_encoding");
        }
        if (auto e = tls(member(o, "tls"), str(o, "server"))) return e;
        return needsResolver(o, str(o, "server"));
    }

    Fault hysteria2(const Json& o) {
        if (str(o, "server").empty()) return "missing server";
        // server_ports may be one string or a list, and each entry must be an "a:b" range.
        for (const auto& range : strList(member(o, "server_ports"))) {
            if (!isPortRange(range)) return "bad port range: " + range;
        }
        const Json& obfs = member(o, "obfs");
        const std::string obfsType = str(obfs, "type");
        if (obfsType == "salamander" && str(obfs, "password").empty()) return "missing obfs password";
        if (!obfsType.empty() && obfsType != "salamander") return "unknown obfs type: " + obfsType;
        // hysteria2 fails unless tls.enabled is true, before the TLS details are looked at.
        if (!flag(member(o, "tls"), "enabled")) return "TLS required";
        if (auto e = tls(member(o, "tls"), str(o, "server"))) return e;
        return needsResolver(o, str(o, "server"));
    }

    // Missing or disabled TLS passes. Otherwise a name must come from server_name or the server
    // address unless insecure is set. Reality also needs uTLS enabled and valid keys.
    static Fault tls(const Json& t, const std::string& server) {
        if (!flag(t, "enabled")) return std::nullopt;
        if (str(t, "server_name").empty() && server.empty() && !flag(t, "insecure")) {
            return "missing server_name or insecure=true";
        }
        const Json& utls = member(t, "utls");
        if (flag(utls, "enabled") &&
            !oneOf(str(utls, "fingerprint"), {"", "chrome", "firefox", "edge", "safari", "360", "qq", "ios", "android",
                                              "random", "randomized"})) {
            return "unknown uTLS fingerprint: " + str(utls, "fingerprint");
        }
        const Json& reality = member(t, "reality");
        if (!flag(reality, "enabled")) return std::nullopt;
        if (!flag(utls, "enabled")) return "uTLS is required by reality client";
        return realityKeys(reality);
    }

    static Fault realityKeys(const Json& reality) {
        // The public key is unpadded URL-safe base64 and must decode to exactly 32 bytes.
        const auto key = vpn::text::base64Decode(str(reality, "public_key"), vpn::text::B64::urlRaw);
        if (!key) return "decode public_key: " + key.error().text;
        if (key->size() != 32) return "invalid public_key";
        const std::string shortID = str(reality, "short_id");
        // short_id must be even-length hex of at most 16 characters; an empty one passes.
        if (shortID.size() > 16) return "invalid short_id";
        if (shortID.size() % 2 != 0) return "decode short_id: encoding/hex: odd length hex string";
        for (char c : shortID) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex) return std::string("decode short_id: encoding/hex: invalid byte: U+00") + "'" + c + "'";
        }
        return std::nullopt;
    }

    // A server given by name needs a resolver for its address: a detour, its
    // own domain_resolver or the route's default.
    Fault needsResolver(const Json& o, const std::string& server) {
        // The outbound's own domain_resolver takes precedence over the route's
        // default_domain_resolver. The chosen tag is only recorded here and is checked against the
        // DNS tags in domainResolvers, once every server is known.
        if (server.empty() || isIPAddress(server) || !str(o, "detour").empty()) return std::nullopt;
        std::string resolver = resolverTag(member(o, "domain_resolver"));
        if (resolver.empty()) resolver = resolverTag(member(member(doc_, "route"), "default_domain_resolver"));
        if (resolver.empty()) return "missing domain resolver for domain server address";
        neededResolvers_.insert(resolver);
        return std::nullopt;
    }

    // A resolver is either a bare tag string or an object whose server field holds the tag.
    static std::string resolverTag(const Json& v) {
        if (v.is_string()) return v.get<std::string>();
        return str(v, "server");
    }

    Fault domainResolvers() {
        for (const auto& tag : neededResolvers_) {
            // Reports the first missing tag in the set's sorted order, not in the order the tags
            // were used.
            if (dnsTags_.count(tag) == 0) return "domain resolver not found: " + tag;
        }
        return std::nullopt;
    }

    Fault ruleSets() {
        const Json& sets = list(member(doc_, "route"), "rule_set");
        for (std::size_t i = 0; i < sets.size(); ++i) {
            const std::string tag = str(sets[i], "tag");
            // Unlike servers and inbounds, every rule-set must have a tag, and tags must be
            // unique.
            if (tag.empty()) return "initialize router: parse rule-set[" + std::to_string(i) + "]: missing tag";
            if (!ruleSetTags_.insert(tag).second) return "duplicate rule-set tag: " + tag;
            if (auto e = ruleSet(sets[i])) return "initialize router: parse rule-set[" + std::to_string(i) + "]: " + *e;
        }
        return std::nullopt;
    }

    static Fault ruleSet(const Json& rs) {
        const std::string type = str(rs, "type");
        // Types other than local and remote are not checked.
        if (type != "local" && type != "remote") return std::nullopt;
        const std::string path = str(rs, "path");
        std::string format = str(rs, "format");
        // With no format given, a path ending in .srs means binary and one ending in .json means
        // source, so "geo.srs" gives binary. The length tests keep compare in range and require a
        // name before the suffix.
        if (format.empty() && path.size() > 4 && path.compare(path.size() - 4, 4, ".srs") == 0) format = "binary";
        if (format.empty() && path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) format = "source";
        if (format != "binary" && format != "source") return "unknown rule-set format: " + format;
        // Remote sets are checked for format only, and their content is not fetched.
        if (type == "remote") return std::nullopt;
        if (path.empty()) return "missing path";
        std::string content;
        // Local content is read from disk and then either checked as binary or parsed as commented
        // JSON and checked as source.
        if (auto e = readFile(path, content)) return e;
        if (format == "binary") return binaryRuleSetFault(content);
        const Json source = parseWithComments(content);
        if (source.is_discarded()) return "decode rule-set: invalid JSON";
        return ruleSetSourceFault(source);
    }

    Fault routeRules() {
        const Json& rules = list(member(doc_, "route"), "rules");
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (auto e = rule(rules[i], false)) return "initialize route rule[" + std::to_string(i) + "]: " + *e;
        }
        return std::nullopt;
    }

    Fault dnsRules() {
        const Json& rules = list(member(doc_, "dns"), "rules");
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (auto e = rule(rules[i], true)) return "initialize DNS rule[" + std::to_string(i) + "]: " + *e;
        }
        return std::nullopt;
    }

    // A logical rule needs mode "and" or "or" and at least one sub rule. Each sub rule is checked
    // recursively with the same dns flag, and then the logical rule's own fields are checked as
    // well.
    static Fault rule(const Json& r, bool dns) {
        if (str(r, "type") == "logical") {
            if (!oneOf(str(r, "mode"), {"and", "or"})) return "unknown logical mode: " + str(r, "mode");
            if (list(r, "rules").empty()) return "missing sub rules";
            for (const auto& sub : list(r, "rules")) {
                if (auto e = rule(sub, dns)) return e;
            }
        }
        for (const auto& cidr : strList(member(r, "ip_cidr"))) {
            if (!isPrefix(cidr) && !isIPAddress(cidr)) return "parse ip_cidr: invalid prefix: " + cidr;
        }
        for (const auto& range : strList(member(r, "port_range"))) {
            if (!isPortRange(range)) return "bad port range: " + range;
        }
        return dns ? dnsAction(r) : routeAction(r);
    }

    static Fault routeAction(const Json& r) {
        if (str(r, "action") == "sniff") {
            for (const auto& s : strList(member(r, "sniffer"))) {
                if (!oneOf(s, {"http", "tls", "quic", "dns", "stun", "bittorrent", "dtls", "ssh", "rdp", "ntp"})) {
                    return "unknown sniffer: " + s;
                }
            }
        }
        if (str(r, "action") == "resolve" && !isDomainStrategy(str(r, "strategy"))) {
            return "unknown domain strategy: " + str(r, "strategy");
        }
        return std::nullopt;
    }

    static Fault dnsAction(const Json& r) {
        const std::string action = str(r, "action");
        // A DNS rule with no action, or with action route, must name a server.
        if ((action.empty() || action == "route") && str(r, "server").empty()) return "missing server";
        if (!isDomainStrategy(str(r, "strategy"))) return "unknown domain strategy: " + str(r, "strategy");
        return std::nullopt;
    }

    // Each tag in an inbound's route address sets must name a rule-set that the earlier ruleSets
    // step recorded.
    Fault addressSets() {
        const Json& in = list(doc_, "inbounds");
        for (std::size_t i = 0; i < in.size(); ++i) {
            for (const char* key : {"route_address_set", "route_exclude_address_set"}) {
                for (const auto& tag : strList(member(in[i], key))) {
                    if (ruleSetTags_.count(tag) == 0) {
                        return "initialize inbound[" + std::to_string(i) + "]: rule-set not found: " + tag;
                    }
                }
            }
        }
        return std::nullopt;
    }

    const Json& doc_;
    std::vector<std::string>& warnings_;
    // Filled by dnsServers, ruleSets and needsResolver, and read by the later steps
    // domainResolvers and addressSets.
    std::set<std::string> dnsTags_;
    std::set<std::string> ruleSetTags_;
    std::set<std::string> neededResolvers_;
};

}  // namespace

CheckedConfig checkConfigFile(const std::string& path) {
    CheckedConfig out;
    std::string text;
    if (auto e = readFile(path, text)) {
        out.fatal = "read config at " + path + ": " + *e;
        return out;
    }
    try {
        // This parse throws on bad input, with comments allowed, and the exception's text goes
        // into the fatal message.
        out.doc = Json::parse(text, nullptr, true, true);
    } catch (const nlohmann::json::parse_error& e) {
        out.fatal = "decode config at " + path + ": " + e.what();
        return out;
    }
    // A decodeFault fault ends the check before Builder runs, so no warnings are collected.
    if (auto e = decodeFault(out.doc)) {
        out.fatal = "decode config at " + path + ": " + *e;
        return out;
    }
    // Builder's result becomes fatal as it is: nullopt means the file passed, and the collected
    // warnings are kept either way.
    out.fatal = Builder(out.doc, out.warnings).build();
    return out;
}

}  // namespace fake
