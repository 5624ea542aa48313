/*
 * Turns a Profile into the tunnel program's JSON configuration. buildCfgData derives endpoints,
 * the tags the url test picks among, the hosts sent direct and rule-set paths, filling defaults
 * into the profile; renderConfigJson builds each section from that data. AutoTags must match the
 * tags the outbound builders write. renderClientConfig runs the whole path and writes the file
 * atomically before handing on the secret.
 */
#include "config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <set>

#include "buildinfo.h"
#include "clashapi.h"
#include "common/text.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/fileio.h"
#include "preflight.h"
#include "rulesets.h"
#include "serveraddr.h"

namespace vpn {

// Holds the UDP choice of the most recent renderClientConfig call; atomic, so it can be read on
// other threads without a lock.
std::atomic<bool> renderedUDP{false};

namespace {

using json::Ordered;

// The primary server is endpoint 0; each backup is trimmed, skipped when blank or equal to Server,
// and numbered by its position, so Backups {"", " h2 "} yields endpoints 0 and 1 ("h2"), all
// sharing the profile's ports.
std::vector<cliEndpoint> endpointsOf(const Profile& p) {
    std::vector<cliEndpoint> eps{{0, p.Server, p.VlessPort, p.Hy2Port}};
    for (const auto& b : p.Backups) {
        const std::string host = text::trimSpace(b);
        if (host.empty() || host == p.Server) continue;
        eps.push_back({static_cast<std::int64_t>(eps.size()), host, p.VlessPort, p.Hy2Port});
    }
    return eps;
}

std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

namespace {

// An IPv4 literal, or an IPv6 literal that maps an IPv4 address, is routed
// as that one IPv4 host; the mapped form is written in its dotted form so
// the "/32" really means one host and not a wide IPv6 prefix.
std::string directCIDR(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return host + "/32";
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf);
        return std::string(buf) + "/32";
    }
    return host + "/128";
}

}  // namespace

// Mutates p: the defaults filled in below stay in the caller's profile and are copied into
// d.profile at the end, so the outbound builders see them; ShortID "ab12", for example, gives the
// path "/ab12-cf".
clientCfgData buildCfgData(Profile& p, bool udpMode, const std::string& builtin, const std::string& rulesDir) {
    clientCfgData d;
    d.Endpoints = endpointsOf(p);
    // A nonzero LimitUp or LimitDown wins over Bandwidth; if the chosen value is 0, hy2Outbound
    // leaves that speed out.
    d.Hy2Up = p.LimitUp != 0 ? p.LimitUp : p.Bandwidth;
    d.Hy2Down = p.LimitDown != 0 ? p.LimitDown : p.Bandwidth;

    if (!text::trimSpace(p.CDNHost).empty()) {
        if (p.WsPublicPort == 0) p.WsPublicPort = 443;
        if (text::trimSpace(p.WsPath).empty()) p.WsPath = "/" + p.ShortID + "-cf";
        d.AutoTags.emplace_back("cf-ws");
    }
    // AutoTags order is cf-ws, then per endpoint hy2-N (UDP mode only) before vless-N, with N the
    // endpoint index as the outbound builders write it.
    for (const auto& e : d.Endpoints) {
        if (udpMode) d.AutoTags.push_back("hy2-" + std::to_string(e.I));
        d.AutoTags.push_back("vless-" + std::to_string(e.I));
    }
    // StatusPort is 8443 unless UpdatePort is set, and the direct route rules for the server hosts
    // apply only to that port.
    d.StatusPort = p.UpdatePort != 0 ? p.UpdatePort : 8443;

    std::vector<std::string> candidates{builtin};
    for (const auto& e : d.Endpoints) candidates.push_back(e.Server);
    std::set<std::string> seen;
    // The builtin server and every endpoint host are trimmed and de-duplicated; IP literals go to
    // DirectIPs as CIDRs and names to DirectDomains, which feed both the DNS rules and the route
    // rules.
    for (const auto& c : candidates) {
        const std::string host = text::trimSpace(c);
        if (host.empty() || !seen.insert(host).second) continue;
        const std::string cidr = directCIDR(host);
        if (!cidr.empty()) d.DirectIPs.push_back(cidr);
        else d.DirectDomains.push_back(host);
    }

    // Backslashes become '/' so the rule-set paths are written uniformly however rulesDir was
    // spelled.
    d.GeositePath = forwardSlashes(rulesDir + "/geosite-cn.srs");
    d.GeoipPath = forwardSlashes(rulesDir + "/geoip-cn.srs");
    d.profile = p;
    return d;
}

namespace {

Ordered dnsSection(const clientCfgData& d) {
    Ordered rules = Ordered::array();
    // Listed direct domains resolve through local-dns ahead of the geosite rule; anything
    // unmatched falls to proxy-dns, which is reached through the proxy outbound.
    if (!d.DirectDomains.empty()) rules.push_back({{"domain", d.DirectDomains}, {"server", "local-dns"}});
    rules.push_back({{"rule_set", "geosite-cn"}, {"server", "local-dns"}});
    return {
        {"servers",
         {{{"type", "https"}, {"tag", "proxy-dns"}, {"server", "1.1.1.1"}, {"detour", "proxy"}},
          {{"type", "udp"}, {"tag", "local-dns"}, {"server", "223.5.5.5"}}}},
        {"rules", rules},
        {"final", "proxy-dns"},
        {"strategy", "prefer_ipv4"},
    };
}

Ordered cdnOutbound(const Profile& p) {
    return {
        {"type", "vless"},
        {"tag", "cf-ws"},
        {"server", p.CDNHost},
        {"server_port", p.WsPublicPort},
        {"uuid", p.UUID},
        {"tls",
         {{"enabled", true}, {"server_name", p.CDNHost}, {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}}},
        {"transport", {{"type", "ws"}, {"path", p.WsPath}, {"headers", {{"Host", p.CDNHost}}}}},
    };
}

Ordered vlessOutbound(const Profile& p, const cliEndpoint& e) {
    return {
        {"type", "vless"},
        {"tag", "vless-" + std::to_string(e.I)},
        {"server", e.Server},
        {"server_port", e.VlessPort},
        {"uuid", p.UUID},
        {"flow", "xtls-rprx-vision"},
        {"tls",
         {{"enabled", true},
          {"server_name", p.SNI},
          {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
          {"reality", {{"enabled", true}, {"public_key", p.RealityPublic}, {"short_id", p.ShortID}}}}},
    };
}

Ordered hy2Outbound(const clientCfgData& d, const cliEndpoint& e) {
    const Profile& p = d.profile;
    Ordered o = {
        {"type", "hysteria2"},
        {"tag", "hy2-" + std::to_string(e.I)},
        {"server", e.Server},
        {"server_port", e.Hy2Port},
    };
    if (!p.Hy2Ports.empty()) {
        Ordered ports = Ordered::array();
        // Each extra hysteria2 port is written as a one-port range, so 20000 becomes
        // "20000:20000".
        for (auto port : p.Hy2Ports) ports.push_back(std::to_string(port) + ":" + std::to_string(port));
        o["server_ports"] = ports;
    }
    o["password"] = p.Hy2Password;
    if (d.Hy2Up != 0) o["up_mbps"] = d.Hy2Up;
    if (d.Hy2Down != 0) o["down_mbps"] = d.Hy2Down;
    o["obfs"] = {{"type", "salamander"}, {"password", p.ObfsPassword}};
    o["tls"] = {{"enabled", true}, {"insecure", true}, {"alpn", {"h3"}}, {"server_name", p.SNI}};
    return o;
}

// Order: the proxy selector (auto or direct), the url test over AutoTags, the optional cf-ws
// outbound, then a vless and a hysteria2 outbound per endpoint; the hysteria2 ones are written
// even outside UDP mode, where AutoTags leaves them out.
Ordered outboundsSection(const clientCfgData& d, const std::string& testURL) {
    Ordered out = Ordered::array();
    out.push_back({{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {"auto", "direct"}}, {"default", "auto"}});
    out.push_back({{"type", "urltest"},
                   {"tag", "auto"},
                   {"outbounds", d.AutoTags},
                   {"url", testURL},
                   {"interval", "1m"},
                   {"tolerance", 50},
                   {"idle_timeout", "5m"},
                   {"interrupt_exist_connections", true}});
    if (!text::trimSpace(d.profile.CDNHost).empty()) out.push_back(cdnOutbound(d.profile));
    for (const auto& e : d.Endpoints) {
        out.push_back(vlessOutbound(d.profile, e));
        out.push_back(hy2Outbound(d, e));
    }
    out.push_back({{"type", "direct"}, {"tag", "direct"}});
    return out;
}

Ordered routeSection(const clientCfgData& d) {
    Ordered rules = Ordered::array();
    rules.push_back({{"action", "sniff"}});
    rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
    rules.push_back({{"ip_is_private", true}, {"action", "route"}, {"outbound", "direct"}});
    if (!d.DirectIPs.empty()) {
        rules.push_back({{"ip_cidr", d.DirectIPs}, {"port", {d.StatusPort}}, {"action", "route"}, {"outbound", "direct"}});
    }
    if (!d.DirectDomains.empty()) {
        rules.push_back(
            {{"domain", d.DirectDomains}, {"port", {d.StatusPort}}, {"action", "route"}, {"outbound", "direct"}});
    }
    rules.push_back({{"rule_set", {"geosite-cn", "geoip-cn"}}, {"action", "route"}, {"outbound", "direct"}});
    return {
        {"auto_detect_interface", true},
        {"default_domain_resolver", {{"server", "local-dns"}, {"strategy", "prefer_ipv4"}}},
        {"rule_set",
         {{{"type", "local"}, {"tag", "geosite-cn"}, {"format", "binary"}, {"path", d.GeositePath}},
          {{"type", "local"}, {"tag", "geoip-cn"}, {"format", "binary"}, {"path", d.GeoipPath}}}},
        {"final", "proxy"},
        {"rules", rules},
    };
}

}  // namespace

json::Ordered renderConfigJson(const clientCfgData& d, const std::string& testURL, const std::string& secret) {
    Ordered clash = {{"external_controller", kDefaultClashAddr}};
    if (!secret.empty()) clash["secret"] = secret;
    return {
        {"log", {{"level", "warn"}, {"timestamp", true}}},
        {"dns", dnsSection(d)},
        {"inbounds",
         {{{"type", "tun"},
           {"tag", "tun-in"},
           {"address", {"172.19.0.1/30"}},
           {"auto_route", true},
           {"strict_route", true},
           {"stack", "system"}}}},
        {"outbounds", outboundsSection(d, testURL)},
        {"route", routeSection(d)},
        {"experimental", {{"clash_api", clash}}},
    };
}

namespace {

// The control interface only answers requests that carry this secret, so no
// other local program can read or steer the tunnel through it.
Result<std::string> newControlSecret() {
    // 16 random bytes give a 32-character lower-case hex secret.
    auto raw = crypto::randomBytes(16);
    if (!raw) return raw.error();
    return crypto::hexLower(*raw);
}

}  // namespace

Status renderClientConfig(Profile& p) {
    if (auto st = platform::createPrivateDirs(dataDir()); !st) return st;
    if (auto st = writeRules(); !st) return st;
    // UDP mode needs NormalSpeed off in the store and udpEgressOK; renderedUDP is set before any
    // later step can fail, so it reflects this attempt even when no file is written.
    const bool udpMode = !loadStore().NormalSpeed && udpEgressOK();
    renderedUDP = udpMode;
    const clientCfgData d = buildCfgData(p, udpMode, builtinServer(), rulesDir());
    auto secret = newControlSecret();
    if (!secret) return secret.error();
    const std::string text = json::encodeIndented(renderConfigJson(d, build::kConnectivityTestURL, *secret));
    // Mode 0600 keeps the file, which holds the control secret, readable by its owner only.
    if (auto st = platform::writeFileAtomic(runConfigPath(), text, 0600); !st) return st;
    // The secret is only handed on after the write succeeded, so after a failed write
    // setClashSecret is not called.
    setClashSecret(*secret);
    return {};
}

}  // namespace vpn
