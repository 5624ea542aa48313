/*
 * Validates JSON configuration against fixed tables and returns the first fault as text worded
 * like Go's encoding/json errors, or nullopt. Shapes map each allowed key to a field kind.
 * Families choose a shape by an object's "type" key. Both are built once into function-local
 * statics. Decoder walks the JSON recursively: object checks each key against a shape, value
 * checks a value by its kind, and typed, list and rule pick the shape for nested entries before
 * recursing back into object. decodeFault checks a whole configuration from the "top" shape, and
 * ruleSetSourceFault checks a plain rule-set source holding headless rules. isDuration,
 * isIPAddress and isPrefix check text forms.
 */
#include "schema.h"

#include <arpa/inet.h>

#include <cstdint>
#include <map>

namespace fake {
namespace {

// Each kind selects one check in Decoder::value. Only the four kinds marked below use F::ref:
// object looks it up in shapes(), typed and typedList look it up in families(), and ruleList
// passes it on as the rule kind.
enum class K {
    str,
    boolean,
    integer,
    u16,
    u32,
    duration,
    strList,
    u16List,
    prefixList,
    freeMap,
    resolver,
    any,
    object,     // ref: a shape
    typed,      // ref: a family; one object with a "type"
    typedList,  // ref: a family
    ruleList,   // ref: "route", "dns" or "headless"
};

// ref stays empty for kinds that do not read it.
struct F {
    K kind;
    std::string ref = {};
};

using Shape = std::map<std::string, F, std::less<>>;

// Merges b into a copy of a. std::map::insert does not replace existing keys, so on a duplicate
// key the left operand's entry wins: {"a": str} + {"a": boolean} keeps str.
Shape operator+(Shape a, const Shape& b) {
    a.insert(b.begin(), b.end());
    return a;
}

struct Family {
    std::string what;         // "outbound" in "unknown outbound type: x"
    std::string defaultType;  // taken when "type" is absent; "" = required
    std::map<std::string, Shape, std::less<>> byType;
};

// ---- the engine's object types ----

const Shape kDial = {
    {"detour", {K::str}},
    {"bind_interface", {K::str}},
    {"inet4_bind_address", {K::str}},
    {"inet6_bind_address", {K::str}},
    {"routing_mark", {K::any}},
    {"reuse_addr", {K::boolean}},
    {"netns", {K::str}},
    {"connect_timeout", {K::duration}},
    {"tcp_fast_open", {K::boolean}},
    {"tcp_multi_path", {K::boolean}},
    {"udp_fragment", {K::boolean}},
    {"domain_resolver", {K::resolver}},
    {"network_strategy", {K::str}},
    {"network_type", {K::strList}},
    {"fallback_network_type", {K::strList}},
    {"fallback_delay", {K::duration}},
    {"domain_strategy", {K::str}},
};
// Added to kDial for every type that connects to a single server.
const Shape kServer = {{"server", {K::str}}, {"server_port", {K::u16}}};

// Matchers every rule kind takes, headless rules included.
const Shape kCommonMatchers = {
    {"network", {K::strList}},
    {"domain", {K::strList}},
    {"domain_suffix", {K::strList}},
    {"domain_keyword", {K::strList}},
    {"domain_regex", {K::strList}},
    {"source_ip_cidr", {K::strList}},
    {"ip_cidr", {K::strList}},
    {"source_port", {K::u16List}},
    {"source_port_range", {K::strList}},
    {"port", {K::u16List}},
    {"port_range", {K::strList}},
    {"process_name", {K::strList}},
    {"process_path", {K::strList}},
    {"process_path_regex", {K::strList}},
    {"package_name", {K::strList}},
    {"network_type", {K::strList}},
    {"network_is_expensive", {K::boolean}},
    {"network_is_constrained", {K::boolean}},
    {"wifi_ssid", {K::strList}},
    {"wifi_bssid", {K::strList}},
    {"invert", {K::boolean}},
};
// Default route rules accept the common matchers plus these route-only keys.
const Shape kRuleMatchers =
    kCommonMatchers +
    Shape{
        {"inbound", {K::strList}},       {"ip_version", {K::integer}}, {"auth_user", {K::strList}},
        {"protocol", {K::strList}},      {"client", {K::strList}},     {"source_ip_is_private", {K::boolean}},
        {"ip_is_private", {K::boolean}}, {"user", {K::strList}},       {"user_id", {K::any}},
        {"clash_mode", {K::str}},        {"rule_set", {K::strList}},   {"rule_set_ip_cidr_match_source", {K::boolean}},
    };
// DNS rule matchers are a superset of the route ones.
const Shape kDnsRuleMatchers = kRuleMatchers + Shape{
                                                   {"query_type", {K::any}},
                                                   {"ip_accept_any", {K::boolean}},
                                                   {"rule_set_ip_cidr_accept_empty", {K::boolean}},
                                                   {"outbound", {K::strList}},
                                               };
// Headless rules, as found in rule-set sources, get only the common matchers plus query_type.
const Shape kHeadlessMatchers = kCommonMatchers + Shape{{"query_type", {K::any}}};

// Extra keys allowed on a route rule whose action is "route" or "route-options".
const Shape kRouteOptions = {
    {"override_address", {K::str}},
    {"override_port", {K::u16}},
    {"network_strategy", {K::str}},
    {"fallback_delay", {K::duration}},
    {"udp_disable_domain_unmapping", {K::boolean}},
    {"udp_connect", {K::boolean}},
    {"udp_timeout", {K::duration}},
    {"tls_fragment", {K::boolean}},
    {"tls_fragment_fallback_delay", {K::duration}},
    {"tls_record_fragment", {K::boolean}},
};
// Shared by the route rules' "resolve" action, the DNS rules' "route" action and the
// "domain_resolver" shape.
const Shape kResolveOptions = {
    {"server", {K::str}},      {"strategy", {K::str}},      {"disable_cache", {K::boolean}},
    {"rewrite_ttl", {K::u32}}, {"client_subnet", {K::str}},
};
const Shape kReject = {{"method", {K::str}}, {"no_drop", {K::boolean}}};

// Maps a route rule's action name to the keys that action adds to the rule. "hijack-dns" adds
// none.
const std::map<std::string, Shape, std::less<>> kRouteActions = {
    {"route", Shape{{"outbound", {K::str}}} + kRouteOptions},
    {"route-options", kRouteOptions},
    {"direct", kDial},
    {"reject", kReject},
    {"hijack-dns", {}},
    {"sniff", {{"sniffer", {K::strList}}, {"timeout", {K::duration}}}},
    {"resolve", kResolveOptions},
};
// The DNS counterpart of kRouteActions. A DNS rule's action must be one of these names.
const std::map<std::string, Shape, std::less<>> kDnsActions = {
    {"route", kResolveOptions},
    {"route-options", {{"disable_cache", {K::boolean}}, {"rewrite_ttl", {K::u32}}, {"client_subnet", {K::str}}}},
    {"reject", kReject},
    {"predefined", {{"rcode", {K::str}}, {"answer", {K::strList}}, {"ns", {K::strList}}, {"extra", {K::strList}}}},
};

// Named shapes looked up by the ref of K::object fields, and by name for "top" and
// "domain_resolver". Each such ref has an entry here, because shapes().at throws on a missing
// name.
std::map<std::string, Shape, std::less<>> buildShapes() {
    std::map<std::string, Shape, std::less<>> s;
    s["utls"] = {{"enabled", {K::boolean}}, {"fingerprint", {K::str}}};
    s["reality"] = {{"enabled", {K::boolean}}, {"public_key", {K::str}}, {"short_id", {K::str}}};
    s["ech"] = {{"enabled", {K::boolean}}, {"config", {K::strList}}, {"config_path", {K::str}}};
    s["tls"] = {
        {"enabled", {K::boolean}},
        {"disable_sni", {K::boolean}},
        {"server_name", {K::str}},
        {"insecure", {K::boolean}},
        {"alpn", {K::strList}},
        {"min_version", {K::str}},
        {"max_version", {K::str}},
        {"cipher_suites", {K::strList}},
        {"curve_preferences", {K::strList}},
        {"certificate", {K::strList}},
        {"certificate_path", {K::str}},
        {"certificate_public_key_sha256", {K::strList}},
        {"client_certificate", {K::strList}},
        {"client_certificate_path", {K::str}},
        {"client_key", {K::strList}},
        {"client_key_path", {K::str}},
        {"fragment", {K::boolean}},
        {"fragment_fallback_delay", {K::duration}},
        {"record_fragment", {K::boolean}},
        {"ech", {K::object, "ech"}},
        {"utls", {K::object, "utls"}},
        {"reality", {K::object, "reality"}},
    };
    s["brutal"] = {{"enabled", {K::boolean}}, {"up_mbps", {K::integer}}, {"down_mbps", {K::integer}}};
    s["multiplex"] = {
        {"enabled", {K::boolean}},         {"protocol", {K::str}},        {"max_connections", {K::integer}},
        {"min_streams", {K::integer}},     {"max_streams", {K::integer}}, {"padding", {K::boolean}},
        {"brutal", {K::object, "brutal"}},
    };
    s["obfs"] = {{"type", {K::str}}, {"password", {K::str}}};
    s["domain_resolver"] = kResolveOptions;
    s["log"] = {{"disabled", {K::boolean}}, {"level", {K::str}}, {"output", {K::str}}, {"timestamp", {K::boolean}}};
    s["fakeip"] = {{"enabled", {K::boolean}}, {"inet4_range", {K::str}}, {"inet6_range", {K::str}}};
    s["dns"] = {
        {"servers", {K::typedList, "dns server"}},
        {"rules", {K::ruleList, "dns"}},
        {"final", {K::str}},
        {"strategy", {K::str}},
        {"disable_cache", {K::boolean}},
        {"disable_expire", {K::boolean}},
        {"independent_cache", {K::boolean}},
        {"cache_capacity", {K::u32}},
        {"reverse_mapping", {K::boolean}},
        {"client_subnet", {K::str}},
        {"fakeip", {K::object, "fakeip"}},
    };
    // The NTP section connects like a dialer to one server, plus its own two keys.
    s["ntp"] = kDial + kServer + Shape{{"enabled", {K::boolean}}, {"interval", {K::duration}}};
    s["certificate"] = {
        {"store", {K::str}},
        {"certificate", {K::strList}},
        {"certificate_path", {K::strList}},
        {"certificate_directory_path", {K::strList}},
    };
    s["route"] = {
        {"rules", {K::ruleList, "route"}},
        {"rule_set", {K::typedList, "rule-set"}},
        {"final", {K::str}},
        {"auto_detect_interface", {K::boolean}},
        {"override_android_vpn", {K::boolean}},
        {"default_interface", {K::str}},
        {"default_mark", {K::any}},
        {"default_domain_resolver", {K::resolver}},
        {"default_network_strategy", {K::str}},
        {"default_network_type", {K::strList}},
        {"default_fallback_network_type", {K::strList}},
        {"default_fallback_delay", {K::duration}},
        {"find_process", {K::boolean}},
    };
    s["cache_file"] = {
        {"enabled", {K::boolean}},      {"path", {K::str}},           {"cache_id", {K::str}},
        {"store_fakeip", {K::boolean}}, {"store_rdrc", {K::boolean}}, {"rdrc_timeout", {K::duration}},
    };
    s["clash_api"] = {
        {"external_controller", {K::str}},
        {"external_ui", {K::str}},
        {"external_ui_download_url", {K::str}},
        {"external_ui_download_detour", {K::str}},
        {"secret", {K::str}},
        {"default_mode", {K::str}},
        {"access_control_allow_origin", {K::strList}},
        {"access_control_allow_private_network", {K::boolean}},
    };
    s["v2ray_api"] = {{"listen", {K::str}}, {"stats", {K::any}}};
    s["experimental"] = {
        {"cache_file", {K::object, "cache_file"}},
        {"clash_api", {K::object, "clash_api"}},
        {"v2ray_api", {K::object, "v2ray_api"}},
        {"debug", {K::any}},
    };
    // The root shape that decodeFault checks a whole configuration against.
    s["top"] = {
        {"$schema", {K::str}},
        {"log", {K::object, "log"}},
        {"dns", {K::object, "dns"}},
        {"ntp", {K::object, "ntp"}},
        {"certificate", {K::object, "certificate"}},
        {"endpoints", {K::typedList, "endpoint"}},
        {"inbounds", {K::typedList, "inbound"}},
        {"outbounds", {K::typedList, "outbound"}},
        {"route", {K::object, "route"}},
        {"services", {K::typedList, "service"}},
        {"experimental", {K::object, "experimental"}},
    };
    return s;
}

// Keys the engine still decodes on inbounds but refuses at construction as
// removed features (see the deprecation checks).
const Shape kLegacyInbound = {
    {"sniff", {K::boolean}},       {"sniff_override_destination", {K::boolean}},   {"sniff_timeout", {K::duration}},
    {"domain_strategy", {K::str}}, {"udp_disable_domain_unmapping", {K::boolean}},
};

// Families looked up by the ref of K::typed and K::typedList fields. Each such ref has an entry
// here, because families().at throws on a missing name.
std::map<std::string, Family, std::less<>> buildFamilies() {
    std::map<std::string, Family, std::less<>> f;
    // Merged into every type that takes a "tls" object.
    const Shape tlsField = {{"tls", {K::object, "tls"}}};
    f["transport"] = {"transport",
                      "",
                      {
                          {"http",
                           {{"host", {K::strList}},
                            {"path", {K::str}},
                            {"method", {K::str}},
                            {"headers", {K::freeMap}},
                            {"idle_timeout", {K::duration}},
                            {"ping_timeout", {K::duration}}}},
                          {"ws",
                           {{"path", {K::str}},
                            {"headers", {K::freeMap}},
                            {"max_early_data", {K::u32}},
                            {"early_data_header_name", {K::str}}}},
                          {"quic", {}},
                          {"grpc",
                           {{"service_name", {K::str}},
                            {"idle_timeout", {K::duration}},
                            {"ping_timeout", {K::duration}},
                            {"permit_without_stream", {K::boolean}}}},
                          {"httpupgrade", {{"host", {K::str}}, {"path", {K::str}}, {"headers", {K::freeMap}}}},
                      }};
    f["outbound"] = {
        "outbound",
        "",
        {
            {"direct", kDial},
            {"block", {}},
            {"dns", {}},
            {"selector",
             {{"outbounds", {K::strList}}, {"default", {K::str}}, {"interrupt_exist_connections", {K::boolean}}}},
            {"urltest",
             {{"outbounds", {K::strList}},
              {"url", {K::str}},
              {"interval", {K::duration}},
              {"tolerance", {K::u16}},
              {"idle_timeout", {K::duration}},
              {"interrupt_exist_connections", {K::boolean}}}},
            {"vless", kDial + kServer + tlsField +
                          Shape{{"uuid", {K::str}},
                                {"flow", {K::str}},
                                {"network", {K::str}},
                                {"packet_encoding", {K::str}},
                                {"multiplex", {K::object, "multiplex"}},
                                {"transport", {K::typed, "transport"}}}},
            {"hysteria2", kDial + kServer + tlsField +
                              Shape{{"server_ports", {K::strList}},
                                    {"hop_interval", {K::duration}},
                                    {"up_mbps", {K::integer}},
                                    {"down_mbps", {K::integer}},
                                    {"obfs", {K::object, "obfs"}},
                                    {"password", {K::str}},
                                    {"network", {K::str}},
                                    {"brutal_debug", {K::boolean}}}},
        }};
    // Both inbound types include kLegacyInbound, so those keys pass decoding here.
    f["inbound"] = {"inbound",
                    "",
                    {
                        {"tun", kLegacyInbound + Shape{{"interface_name", {K::str}},
                                                       {"mtu", {K::u32}},
                                                       {"address", {K::prefixList}},
                                                       {"auto_route", {K::boolean}},
                                                       {"iproute2_table_index", {K::integer}},
                                                       {"iproute2_rule_index", {K::integer}},
                                                       {"auto_redirect", {K::boolean}},
                                                       {"auto_redirect_input_mark", {K::any}},
                                                       {"auto_redirect_output_mark", {K::any}},
                                                       {"loopback_address", {K::strList}},
                                                       {"strict_route", {K::boolean}},
                                                       {"route_address", {K::prefixList}},
                                                       {"route_exclude_address", {K::prefixList}},
                                                       {"route_address_set", {K::strList}},
                                                       {"route_exclude_address_set", {K::strList}},
                                                       {"include_interface", {K::strList}},
                                                       {"exclude_interface", {K::strList}},
                                                       {"include_uid", {K::any}},
                                                       {"include_uid_range", {K::strList}},
                                                       {"exclude_uid", {K::any}},
                                                       {"exclude_uid_range", {K::strList}},
                                                       {"include_android_user", {K::any}},
                                                       {"include_package", {K::strList}},
                                                       {"exclude_package", {K::strList}},
                                                       {"udp_timeout", {K::duration}},
                                                       {"stack", {K::str}},
                                                       {"platform", {K::any}},
                                                       {"endpoint_independent_nat", {K::boolean}},
                                                       {"gso", {K::boolean}},
                                                       {"inet4_address", {K::prefixList}},
                                                       {"inet6_address", {K::prefixList}},
                                                       {"inet4_route_address", {K::prefixList}},
                                                       {"inet6_route_address", {K::prefixList}},
                                                       {"inet4_route_exclude_address", {K::prefixList}},
                                                       {"inet6_route_exclude_address", {K::prefixList}}}},
                        {"mixed", kLegacyInbound + Shape{{"listen", {K::str}},
                                                         {"listen_port", {K::u16}},
                                                         {"users", {K::any}},
                                                         {"set_system_proxy", {K::boolean}},
                                                         {"tcp_fast_open", {K::boolean}},
                                                         {"udp_timeout", {K::duration}}}},
                    }};
    f["dns server"] = {"DNS server",
                       "legacy",
                       {
                           {"legacy",
                            {{"address", {K::str}},
                             {"address_resolver", {K::str}},
                             {"address_strategy", {K::str}},
                             {"address_fallback_delay", {K::duration}},
                             {"strategy", {K::str}},
                             {"detour", {K::str}},
                             {"client_subnet", {K::str}}}},
                           {"udp", kDial + kServer},
                           {"tcp", kDial + kServer},
                           {"tls", kDial + kServer + tlsField},
                           {"quic", kDial + kServer + tlsField},
                           {"https", kDial + kServer + tlsField + Shape{{"path", {K::str}}, {"headers", {K::freeMap}}}},
                           {"h3", kDial + kServer + tlsField + Shape{{"path", {K::str}}, {"headers", {K::freeMap}}}},
                           {"local", kDial + Shape{{"prefer_go", {K::boolean}}}},
                           {"dhcp", kDial + Shape{{"interface", {K::str}}}},
                           {"hosts", {{"path", {K::strList}}, {"predefined", {K::freeMap}}}},
                           {"fakeip", {{"inet4_range", {K::str}}, {"inet6_range", {K::str}}}},
                       }};
    // A rule-set entry without "type" is treated as inline and holds headless rules.
    f["rule-set"] = {"rule-set",
                     "inline",
                     {
                         {"local", {{"format", {K::str}}, {"path", {K::str}}}},
                         {"remote",
                          {{"format", {K::str}},
                           {"url", {K::str}},
                           {"download_detour", {K::str}},
                           {"update_interval", {K::duration}}}},
                         {"inline", {{"rules", {K::ruleList, "headless"}}}},
                     }};
    // Endpoint and service families have no types, so any entry fails with "missing endpoint type"
    // or "unknown endpoint type: x".
    f["endpoint"] = {"endpoint", "", {}};
    f["service"] = {"service", "", {}};
    return f;
}

// Built on first use. C++11 makes this static initialization happen exactly once, even across
// threads.
const std::map<std::string, Shape, std::less<>>& shapes() {
    static const auto s = buildShapes();
    return s;
}
const std::map<std::string, Family, std::less<>>& families() {
    static const auto f = buildFamilies();
    return f;
}

// ---- value checks ----

std::string goKind(const Json& v) {
    // Names the JSON value's kind for error messages. Integers and floats are both "number", and
    // everything else left over is "null".
    if (v.is_string()) return "string";
    if (v.is_boolean()) return "bool";
    if (v.is_number()) return "number";
    if (v.is_array()) return "array";
    if (v.is_object()) return "object";
    return "null";
}

// The target type named in a type error for each kind. Kinds not listed, such as object and any,
// are named "struct".
std::string wantName(K k) {
    switch (k) {
        case K::str:
            return "string";
        case K::boolean:
            return "bool";
        case K::integer:
            return "int";
        case K::u16:
            return "uint16";
        case K::u32:
            return "uint32";
        case K::duration:
            return "badoption.Duration";
        case K::strList:
            return "badoption.Listable[string]";
        case K::u16List:
            return "badoption.Listable[uint16]";
        case K::prefixList:
            return "badoption.Listable[netip.Prefix]";
        case K::freeMap:
            return "badoption.HTTPHeader";
        case K::resolver:
            return "DomainResolveOptions";
        case K::ruleList:
            return "[]Rule";
        case K::typedList:
            return "[]Options";
        default:
            return "struct";
    }
}

// Only integral JSON numbers pass. Negative values and floats such as 1.0 fail, and with max 65535
// the value 65536 fails too.
bool fitsUnsigned(const Json& v, std::uint64_t max) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= max;
    if (v.is_number_integer())
        return v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max;
    return false;
}

// A single string counts as a one-element list, and an empty array passes.
bool isStringList(const Json& v) {
    if (v.is_string()) return true;
    if (!v.is_array()) return false;
    for (const auto& e : v) {
        if (!e.is_string()) return false;
    }
    return true;
}

// Accepts one port or an array of them: 443 and [80, 443] pass, while [70000] or "443" fail.
bool isU16List(const Json& v) {
    if (!v.is_array()) return fitsUnsigned(v, 65535);
    for (const auto& e : v) {
        if (!fitsUnsigned(e, 65535)) return false;
    }
    return true;
}

using Fault = std::optional<std::string>;

// Holds no state. Each method returns at the first fault found, so when several keys are wrong,
// which one is reported depends on the Json type's key iteration order.
class Decoder {
public:
    // An empty object passes. An unknown key's message names only the key, not the path to it.
    Fault object(const Json& v, const Shape& shape, const std::string& name) {
        if (!v.is_object()) return typeError(v, name, "struct");
        for (auto it = v.begin(); it != v.end(); ++it) {
            const auto f = shape.find(it.key());
            if (f == shape.end()) return "json: unknown field \"" + it.key() + "\"";
            if (auto e = value(it.value(), f->second, it.key())) return e;
        }
        return std::nullopt;
    }

    Fault typed(const Json& v, const std::string& familyName, const std::string& name) {
        // A non-object element is reported against "Options", whatever the family.
        if (!v.is_object()) return typeError(v, name, "Options");
        const Family& fam = families().at(familyName);
        std::string type = fam.defaultType;
        // "type" that is absent or null falls back to the family default. A non-string type is a
        // type error, and an empty string is "missing … type".
        if (v.contains("type") && !v["type"].is_null()) {
            if (!v["type"].is_string()) return typeError(v["type"], "type", "string");
            type = v["type"].get<std::string>();
        }
        if (type.empty()) return "missing " + fam.what + " type";
        const auto shape = fam.byType.find(type);
        if (shape == fam.byType.end()) return "unknown " + fam.what + " type: " + type;
        // Beyond the chosen type's keys, every entry may also carry "type" and "tag".
        return object(v, shape->second + Shape{{"type", {K::str}}, {"tag", {K::str}}}, name);
    }

    Fault rule(const Json& v, const std::string& kind, const std::string& name) {
        if (!v.is_object()) return typeError(v, name, "Rule");
        Shape allowed{{"type", {K::str}}};
        // A missing, non-string or empty "type" picks the default rule. A non-string value is then
        // rejected by object, since "type" is declared as a string.
        const std::string type = stringOr(v, "type", "default");
        if (type == "logical") {
            // Nested rules in a logical rule are checked as the same kind as their parent.
            allowed = allowed + Shape{{"mode", {K::str}}, {"rules", {K::ruleList, kind}}, {"invert", {K::boolean}}};
        } else if (type == "default") {
            allowed = allowed + (kind == "dns"     ? kDnsRuleMatchers
                                 : kind == "route" ? kRuleMatchers
                                                   : kHeadlessMatchers);
        } else {
            return "unknown rule type: " + type;
        }
        // Rules other than headless ones take an action. A missing or empty action means "route",
        // so a route rule {"domain": "x", "outbound": "proxy"} passes. Headless rules have no
        // "action" key, so that key is an unknown field there.
        if (kind != "headless") {
            const auto& actions = kind == "dns" ? kDnsActions : kRouteActions;
            const std::string action = stringOr(v, "action", "route");
            const auto a = actions.find(action);
            if (a == actions.end()) return "unknown rule action: " + action;
            allowed = allowed + a->second + Shape{{"action", {K::str}}};
        }
        return object(v, allowed, name);
    }

private:
    // Falls back when the key is missing, is not a string, or is an empty string.
    static std::string stringOr(const Json& v, const char* key, const char* fallback) {
        if (!v.contains(key) || !v[key].is_string() || v[key].get<std::string>().empty()) return fallback;
        return v[key].get<std::string>();
    }

    static Fault typeError(const Json& got, const std::string& name, const std::string& want) {
        return "json: cannot unmarshal " + goKind(got) + " into Go struct field " + name + " of type " + want;
    }

    // A typedList or ruleList must be an array, even for a single entry. Each element is checked
    // as a rule of kind ref or as an entry of family ref, and every element is reported under the
    // list's own name.
    Fault list(const Json& v, const F& f, const std::string& name) {
        if (!v.is_array()) return typeError(v, name, wantName(f.kind));
        for (const auto& e : v) {
            Fault fault = f.kind == K::ruleList ? rule(e, f.ref, name) : typed(e, f.ref, name);
            if (fault) return fault;
        }
        return std::nullopt;
    }

    Fault value(const Json& v, const F& f, const std::string& name) {
        // null passes for every kind, as an unset field would.
        if (v.is_null()) return std::nullopt;
        bool ok = true;
        switch (f.kind) {
            case K::str:
                ok = v.is_string();
                break;
            case K::boolean:
                ok = v.is_boolean();
                break;
            case K::integer:
                // Accepts any integral number, negative ones included, but not floats.
                ok = v.is_number_integer();
                break;
            case K::u16:
                ok = fitsUnsigned(v, 65535);
                break;
            case K::u32:
                ok = fitsUnsigned(v, 4294967295ULL);
                break;
            case K::duration:
                // A non-string duration is a type error, while a string that does not parse gets
                // the time error. For example, "5x" gives "time: invalid duration \"5x\"".
                if (!v.is_string())
                    ok = false;
                else if (!isDuration(v.get<std::string>()))
                    return "time: invalid duration \"" + v.get<std::string>() + "\"";
                break;
            case K::strList:
                ok = isStringList(v);
                break;
            case K::u16List:
                ok = isU16List(v);
                break;
            case K::prefixList:
                return prefixList(v, name);
            case K::freeMap:
                return freeMap(v, name);
            case K::resolver:
                // A resolver is either a plain string or an object with the domain_resolver keys.
                if (v.is_string()) return std::nullopt;
                return object(v, shapes().at("domain_resolver"), name);
            case K::any:
                return std::nullopt;
            case K::object:
                return object(v, shapes().at(f.ref), name);
            case K::typed:
                return typed(v, f.ref, name);
            case K::typedList:
            case K::ruleList:
                return list(v, f, name);
        }
        if (!ok) return typeError(v, name, wantName(f.kind));
        return std::nullopt;
    }

    static Fault prefixList(const Json& v, const std::string& name) {
        if (!isStringList(v)) return typeError(v, name, wantName(K::prefixList));
        // Wraps a single string in an array so that both forms go through one loop.
        const Json items = v.is_array() ? v : Json::array({v});
        for (const auto& e : items) {
            if (!isPrefix(e.get<std::string>()))
                return "netip.ParsePrefix(\"" + e.get<std::string>() + "\"): invalid prefix";
        }
        return std::nullopt;
    }

    // Header maps are free-form: any name, each value one text or a list.
    static Fault freeMap(const Json& v, const std::string& name) {
        if (!v.is_object()) return typeError(v, name, wantName(K::freeMap));
        for (const auto& [key, value] : v.items()) {
            // The path in the message is the map's name joined to the header key, for example
            // "headers.Host".
            if (!isStringList(value)) return typeError(value, name + "." + key, "badoption.Listable[string]");
        }
        return std::nullopt;
    }
};

// ASCII digits only.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One "<number><unit>" group of a duration; advances `i` past it.
bool durationGroup(const std::string& s, std::size_t& i) {
    // The number is digits with an optional fraction, with at least one digit on either side of
    // the point. "1.5h", ".5s" and "5.s" pass, while "." or a bare unit fails.
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    bool digits = i > start;
    if (i < s.size() && s[i] == '.') {
        const std::size_t frac = ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
        digits = digits || i > frac;
    }
    // A unit must follow each number, so "10" alone fails.
    if (!digits) return false;
    static const char* const units[] = {"ns", "us", "\xC2\xB5s", "\xCE\xBCs", "ms", "s", "m", "h", "d"};
    for (const char* u : units) {
        const std::string unit(u);
        // "ms" comes before "m" and "s" in the list, so the longer unit wins.
        if (s.compare(i, unit.size(), unit) == 0) {
            i += unit.size();
            return true;
        }
    }
    return false;
}

}  // namespace

// An optional sign, then either a bare "0" with no unit or one or more number-and-unit groups with
// no separators. "-1.5h" and "1h30m" pass, while "", "+" and "1h 30m" fail.
bool isDuration(const std::string& s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (s.substr(i) == "0") return true;
    if (i == s.size()) return false;
    while (i < s.size()) {
        if (!durationGroup(s, i)) return false;
    }
    return true;
}

// Accepts any text form that inet_pton parses as IPv4 or IPv6. The 16-byte buffer fits either.
bool isIPAddress(const std::string& s) {
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool isPrefix(const std::string& s) {
    const auto slash = s.find('/');
    // Needs a slash with at least one character after it.
    if (slash == std::string::npos || slash + 1 >= s.size()) return false;
    const std::string addr = s.substr(0, slash);
    const std::string bits = s.substr(slash + 1);
    // At most three digits, so std::stoi below cannot overflow.
    if (bits.size() > 3) return false;
    for (char c : bits) {
        if (!isDigit(c)) return false;
    }
    unsigned char buf[16];
    const int n = std::stoi(bits);
    if (inet_pton(AF_INET, addr.c_str(), buf) == 1) return n <= 32;
    if (inet_pton(AF_INET6, addr.c_str(), buf) == 1) return n <= 128;
    return false;
}

std::optional<std::string> decodeFault(const Json& config) {
    Decoder d;
    // A non-object root is reported as a type error against "Options".
    return d.object(config, shapes().at("top"), "Options");
}

// Checks a plain rule-set source: only "version" and "rules" are allowed, and unknown keys are
// found before the version is looked at. {"version": 2, "rules": [{"domain": "x"}]} passes, and
// {"version": 4} gives "unknown rule-set version: 4".
std::optional<std::string> ruleSetSourceFault(const Json& source) {
    if (!source.is_object())
        return "json: cannot unmarshal " + goKind(source) + " into Go value of type PlainRuleSetCompat";
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (it.key() != "version" && it.key() != "rules") return "json: unknown field \"" + it.key() + "\"";
    }
    const Json version = source.value("version", Json());
    if (!version.is_null() && !version.is_number_integer()) {
        return "json: cannot unmarshal " + goKind(version) + " into Go struct field version of type uint8";
    }
    // A missing or null version reads as 0 and so gives "missing rule-set version".
    const std::int64_t v = version.is_null() ? 0 : version.get<std::int64_t>();
    if (v == 0) return "missing rule-set version";
    if (v < 0 || v > 3) return "unknown rule-set version: " + std::to_string(v);
    // Absent or null rules pass, since a source with only a valid version is accepted.
    if (!source.contains("rules") || source["rules"].is_null()) return std::nullopt;
    Decoder d;
    if (!source["rules"].is_array())
        return "json: cannot unmarshal " + goKind(source["rules"]) +
               " into Go struct field rules of type []HeadlessRule";
    for (const auto& r : source["rules"]) {
        if (auto e = d.rule(r, "headless", "rules")) return e;
    }
    return std::nullopt;
}

}  // namespace fake
