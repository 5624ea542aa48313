/*
 * Tests how a Profile becomes the client configuration. buildCfgData reduces a profile, a UDP
 * flag, a built-in service host and a rules directory to endpoint data. renderConfigJson turns
 * that data, a probe URL and a controller secret into an ordered JSON document. The tests compare
 * whole documents or chosen members, covering how backups, address literals, rate limits and the
 * CDN fallback shape the outbound group and the direct rules. Rendered cases are also passed to
 * the engine's check command, and the last test goes through renderClientConfig, which writes the
 * file and a new controller secret.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "clashapi.h"
#include "config.h"
#include "engine.h"
#include "paths.h"
#include "rulesets.h"
#include "support/env.h"
#include "support/scratch.h"

using namespace vpn;

namespace {

// Shared base profile that every test copies before changing only the fields it exercises, so
// expected values such as ports 443 and 8444 and the "ab12" inside the CDN path trace back to
// here.
Profile sampleProfile() {
    Profile p;
    p.Name = "节点";
    p.Server = "node.example.com";
    p.SNI = "www.example.org";
    p.RealityPublic = "PUBKEY";
    p.ShortID = "ab12";
    p.UUID = "uuid-1";
    p.VlessPort = 443;
    p.Hy2Port = 8444;
    p.Hy2Password = "hy2pw";
    p.ObfsPassword = "obfspw";
    return p;
}

}  // namespace

// With UDP on, the group lists hy2-0 before vless-0, while the outbound list itself has vless-0
// first. The built-in host and the node server share both the local-DNS rule and the direct rule
// on port 8443. Backslashes in the rules directory come out as forward slashes in both rule-set
// paths.
TEST(Config, RendersTheWholeDocumentForAPlainNode) {
    Profile p = sampleProfile();
    // The second argument enables the hysteria2 outbound; a backslash path here exercises
    // separator conversion.
    const auto d = buildCfgData(p, true, "tunlet.example", "C:\\ProgramData\\Tunlet\\rules");
    const std::string want = R"({
  "log": {
    "level": "warn",
    "timestamp": true
  },
  "dns": {
    "servers": [
      {
        "type": "https",
        "tag": "proxy-dns",
        "server": "1.1.1.1",
        "detour": "proxy"
      },
      {
        "type": "udp",
        "tag": "local-dns",
        "server": "223.5.5.5"
      }
    ],
    "rules": [
      {
        "domain": [
          "tunlet.example",
          "node.example.com"
        ],
        "server": "local-dns"
      },
      {
        "rule_set": "geosite-cn",
        "server": "local-dns"
      }
    ],
    "final": "proxy-dns",
    "strategy": "prefer_ipv4"
  },
  "inbounds": [
    {
      "type": "tun",
      "tag": "tun-in",
      "address": [
        "172.19.0.1/30"
      ],
      "auto_route": true,
      "strict_route": true,
      "stack": "system"
    }
  ],
  "outbounds": [
    {
      "type": "selector",
      "tag": "proxy",
      "outbounds": [
        "auto",
        "direct"
      ],
      "default": "auto"
    },
    {
      "type": "urltest",
      "tag": "auto",
      "outbounds": [
        "hy2-0",
        "vless-0"
      ],
      "url": "https://check.example/generate_204",
      "interval": "1m",
      "tolerance": 50,
      "idle_timeout": "5m",
      "interrupt_exist_connections": true
    },
    {
      "type": "vless",
      "tag": "vless-0",
      "server": "node.example.com",
      "server_port": 443,
      "uuid": "uuid-1",
      "flow": "xtls-rprx-vision",
      "tls": {
        "enabled": true,
        "server_name": "www.example.org",
        "utls": {
          "enabled": true,
          "fingerprint": "chrome"
        },
        "reality": {
          "enabled": true,
          "public_key": "PUBKEY",
          "short_id": "ab12"
        }
      }
    },
    {
      "type": "hysteria2",
      "tag": "hy2-0",
      "server": "node.example.com",
      "server_port": 8444,
      "password": "hy2pw",
      "obfs": {
        "type": "salamander",
        "password": "obfspw"
      },
      "tls": {
        "enabled": true,
        "insecure": true,
        "alpn": [
          "h3"
        ],
        "server_name": "www.example.org"
      }
    },
    {
      "type": "direct",
      "tag": "direct"
    }
  ],
  "route": {
    "auto_detect_interface": true,
    "default_domain_resolver": {
      "server": "local-dns",
      "strategy": "prefer_ipv4"
    },
    "rule_set": [
      {
        "type": "local",
        "tag": "geosite-cn",
        "format": "binary",
        "path": "C:/ProgramData/Tunlet/rules/geosite-cn.srs"
      },
      {
        "type": "local",
        "tag": "geoip-cn",
        "format": "binary",
        "path": "C:/ProgramData/Tunlet/rules/geoip-cn.srs"
      }
    ],
    "final": "proxy",
    "rules": [
      {
        "action": "sniff"
      },
      {
        "protocol": "dns",
        "action": "hijack-dns"
      },
      {
        "ip_is_private": true,
        "action": "route",
        "outbound": "direct"
      },
      {
        "domain": [
          "tunlet.example",
          "node.example.com"
        ],
        "port": [
          8443
        ],
        "action": "route",
        "outbound": "direct"
      },
      {
        "rule_set": [
          "geosite-cn",
          "geoip-cn"
        ],
        "action": "route",
        "outbound": "direct"
      }
    ]
  },
  "experimental": {
    "clash_api": {
      "external_controller": "127.0.0.1:9190",
      "secret": "s3cret"
    }
  }
})";
    // The comparison is on text, so key order, two-space indentation and the absence of a trailing
    // newline are pinned as well as the values.
    EXPECT_EQ(json::encodeIndented(renderConfigJson(d, "https://check.example/generate_204", "s3cret")), want);
}

// Of the four backups the blank one is dropped and the padded one is trimmed. Together with the
// main server that leaves three endpoints, numbered 0 to 2 by position, while the direct-domain
// list holds each host name only once.
TEST(Config, BackupsAreTrimmedSkippedAndIndexed) {
    Profile p = sampleProfile();
    p.Server = "a.example";
    p.Backups = {"", " b.example ", "a.example", "b.example"};
    // UDP off gives vless tags only, and an empty built-in host adds nothing to either direct
    // list.
    const auto d = buildCfgData(p, false, "", "/r");
    ASSERT_EQ(d.Endpoints.size(), 3U);
    EXPECT_EQ(d.Endpoints[1].Server, "b.example");
    EXPECT_EQ(d.Endpoints[2].I, 2);
    EXPECT_EQ(d.AutoTags, (std::vector<std::string>{"vless-0", "vless-1", "vless-2"}));
    EXPECT_EQ(d.DirectDomains, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_TRUE(d.DirectIPs.empty());
}

// Literals land in DirectIPs as single-host prefixes: /32 for IPv4 and /128 for IPv6. An
// IPv4-mapped IPv6 address is written in its IPv4 form with /32. The built-in host comes first,
// then the main server, then the backups in order.
TEST(Config, AddressLiteralsBecomeHostPrefixes) {
    Profile p = sampleProfile();
    p.Server = "1.2.3.4";
    p.Backups = {"2001:db8::1", "::ffff:5.6.7.8"};
    const auto d = buildCfgData(p, true, "9.9.9.9", "/r");
    EXPECT_EQ(d.DirectIPs, (std::vector<std::string>{"9.9.9.9/32", "1.2.3.4/32", "2001:db8::1/128", "5.6.7.8/32"}));
    EXPECT_TRUE(d.DirectDomains.empty());
}

// Each row holds up, down and bandwidth, then the expected up and down. Row one: up 0 takes
// bandwidth 100, and down 50 stays. Row two: all zero yields no rates. Row three: up 20 with no
// bandwidth stays 20, and down stays unset.
TEST(Config, RatesFallBackToBandwidth) {
    const struct {
        std::int64_t up, down, bw, wantUp, wantDown;
    } cases[] = {{0, 50, 100, 100, 50}, {0, 0, 0, 0, 0}, {20, 0, 0, 20, 0}};
    for (const auto& c : cases) {
        Profile p = sampleProfile();
        p.LimitUp = c.up;
        p.LimitDown = c.down;
        p.Bandwidth = c.bw;
        const auto d = buildCfgData(p, true, "", "/r");
        const auto doc = renderConfigJson(d, "u", "");
        // Index 3 is hysteria2 here because the list runs selector, group, vless-0, hy2-0, direct
        // when UDP is on and no CDN host is set.
        const auto& hy2 = doc["outbounds"][3];
        ASSERT_EQ(hy2["type"], "hysteria2");
        // A missing key reads as zero, so this check passes whether a zero rate is left out or
        // written as 0.
        EXPECT_EQ(hy2.contains("up_mbps") ? hy2["up_mbps"].get<std::int64_t>() : 0, c.wantUp);
        EXPECT_EQ(hy2.contains("down_mbps") ? hy2["down_mbps"].get<std::int64_t>() : 0, c.wantDown);
    }
}

// A non-blank CDN host puts cf-ws at the head of the group. With no WsPath or WsPublicPort set it
// uses port 443 and a path built from the short ID, "/ab12-cf" for the sample's "ab12". Each extra
// hysteria2 port becomes a one-port range "N:N".
TEST(Config, CdnFallbackLeadsTheGroupWithDefaults) {
    Profile p = sampleProfile();
    p.CDNHost = "cdn.example";
    p.Hy2Ports = {20000, 20001};
    const auto d = buildCfgData(p, true, "", "/r");
    EXPECT_EQ(d.AutoTags, (std::vector<std::string>{"cf-ws", "hy2-0", "vless-0"}));
    const auto doc = renderConfigJson(d, "u", "");
    // cf-ws sits right after the selector and the group, which pushes vless-0 to index 3 and
    // hysteria2 to index 4.
    const auto& ws = doc["outbounds"][2];
    EXPECT_EQ(ws["tag"], "cf-ws");
    EXPECT_EQ(ws["server_port"], 443);
    EXPECT_EQ(ws["transport"]["path"], "/ab12-cf");
    EXPECT_EQ(doc["outbounds"][4]["server_ports"], json::Ordered({"20000:20000", "20001:20001"}));

    // A whitespace-only host counts as none: no cf-ws tag appears, and vless-0 moves back to index
    // 2.
    Profile blank = sampleProfile();
    blank.CDNHost = "   ";
    const auto d2 = buildCfgData(blank, false, "", "/r");
    EXPECT_EQ(d2.AutoTags, (std::vector<std::string>{"vless-0"}));
    EXPECT_EQ(renderConfigJson(d2, "u", "")["outbounds"][2]["tag"], "vless-0");
}

// A quote, a backslash and "</script>" in the UUID must survive encoding and re-parsing unchanged;
// with UDP off, index 2 is the vless outbound.
TEST(Config, HostileProfileTextsStayValidJson) {
    Profile p = sampleProfile();
    p.UUID = "a\"b\\c</script>";
    const auto d = buildCfgData(p, false, "", "/r");
    const std::string text = json::encodeIndented(renderConfigJson(d, "u", ""));
    auto back = json::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["outbounds"][2]["uuid"], "a\"b\\c</script>");
}

namespace {

// One table row: a name for failure messages, a change applied to the checkable profile, and the
// UDP flag and built-in host for buildCfgData. The expected values are JSON texts parsed before
// comparison, so their spacing does not matter.
struct RenderCase {
    const char* name;
    std::function<void(Profile&)> change;
    bool udp;
    std::string builtin;
    // Expected members of the rendered document, written out by hand.
    std::string autoTags;      // outbounds[1].outbounds
    std::string directRules;   // route.rules between the private rule and the rule-set rule
    std::string firstHy2;      // the first hysteria2 outbound, or "" to skip
};

// A profile the engine's check accepts: a real 32-byte Reality key.
Profile checkableProfile() {
    Profile p = sampleProfile();
    p.RealityPublic = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
    p.ShortID = "0123abcd";
    return p;
}

// Walks the outbounds in list order and returns the first hysteria2 entry, or JSON null if there
// is none.
json::Ordered findHy2(const json::Ordered& doc) {
    for (const auto& o : doc["outbounds"]) {
        if (o["type"] == "hysteria2") return o;
    }
    return nullptr;
}

// Takes route.rules from index 3 up to, but not including, the last entry. The first three rules
// are sniff, hijack-dns and the private-IP rule, and the last is the rule-set rule, as in the full
// document above; with five rules only index 3 is returned.
json::Ordered directRules(const json::Ordered& doc) {
    json::Ordered out = json::Ordered::array();
    const auto& rules = doc["route"]["rules"];
    // Writing i + 1 < size rather than i < size - 1 keeps a short or empty rules array from
    // wrapping the unsigned bound.
    for (std::size_t i = 3; i + 1 < rules.size(); ++i) out.push_back(rules[i]);
    return out;
}

}  // namespace

// Each case is checked member by member and then run through the engine's check using the binary
// that FAKE_SINGBOX_BIN names through TUNLET_SINGBOX.
TEST(Config, RenderCasesMatchAndPassTheEngineCheck) {
    test::ScratchDataDir scratch;
    test::ScopedEnv engine("TUNLET_SINGBOX", std::string(FAKE_SINGBOX_BIN));
    // The rendered configs point at rule-set files under rulesDir(), so those files must exist
    // before any check runs.
    ASSERT_TRUE(writeRules());
    const RenderCase cases[] = {
        {"normal speed", [](Profile&) {}, false, "", R"(["vless-0"])",
         R"([{"domain":["node.example.com"],"port":[8443],"action":"route","outbound":"direct"}])", ""},
        {"backups with blanks and repeats",
         [](Profile& p) { p.Backups = {"", " b.example ", "node.example.com", "b.example"}; }, true, "svc.example",
         R"(["hy2-0","vless-0","hy2-1","vless-1","hy2-2","vless-2"])",
         R"([{"domain":["svc.example","node.example.com","b.example"],"port":[8443],"action":"route","outbound":"direct"}])",
         ""},
        {"IPv4 main, IPv6 backup, literal service",
         [](Profile& p) {
             p.Server = "192.0.2.10";
             p.Backups = {"2001:db8::10"};
             // The update port becomes the direct rule's only port; when it is unset, the rule
             // uses 8443 as in the other rows. Because every host is a literal, the rule matches
             // on ip_cidr instead of domain.
             p.UpdatePort = 9443;
         },
         false, "198.51.100.1", R"(["vless-0","vless-1"])",
         R"([{"ip_cidr":["198.51.100.1/32","192.0.2.10/32","2001:db8::10/128"],"port":[9443],"action":"route","outbound":"direct"}])",
         ""},
        {"rates fall back to bandwidth",
         [](Profile& p) {
             // Up is unset, so it falls back to bandwidth 100, while down keeps 50; both keys come
             // right after the password.
             p.LimitDown = 50;
             p.Bandwidth = 100;
         },
         true, "", R"(["hy2-0","vless-0"])",
         R"([{"domain":["node.example.com"],"port":[8443],"action":"route","outbound":"direct"}])",
         R"({"type":"hysteria2","tag":"hy2-0","server":"node.example.com","server_port":8444,"password":"hy2pw",)"
         R"("up_mbps":100,"down_mbps":50,"obfs":{"type":"salamander","password":"obfspw"},)"
         R"("tls":{"enabled":true,"insecure":true,"alpn":["h3"],"server_name":"www.example.org"}})"},
        {"two extra ports",
         [](Profile& p) { p.Hy2Ports = {20000, 20010}; }, true, "", R"(["hy2-0","vless-0"])",
         R"([{"domain":["node.example.com"],"port":[8443],"action":"route","outbound":"direct"}])",
         R"({"type":"hysteria2","tag":"hy2-0","server":"node.example.com","server_port":8444,)"
         R"("server_ports":["20000:20000","20010:20010"],"password":"hy2pw",)"
         R"("obfs":{"type":"salamander","password":"obfspw"},)"
         R"("tls":{"enabled":true,"insecure":true,"alpn":["h3"],"server_name":"www.example.org"}})"},
        {"cdn with defaults", [](Profile& p) { p.CDNHost = "cdn.example"; }, false, "",
         R"(["cf-ws","vless-0"])",
         R"([{"domain":["node.example.com"],"port":[8443],"action":"route","outbound":"direct"}])", ""},
        {"cdn with its own fields",
         [](Profile& p) {
             // With its own path and public port set, only the group order is compared: cf-ws,
             // then hy2-0, then vless-0.
             p.CDNHost = "cdn.example";
             p.WsPath = "/ws";
             p.WsPublicPort = 8443;
         },
         true, "", R"(["cf-ws","hy2-0","vless-0"])",
         R"([{"domain":["node.example.com"],"port":[8443],"action":"route","outbound":"direct"}])", ""},
        {"blank cdn host", [](Profile& p) { p.CDNHost = "  "; }, false, "", R"(["vless-0"])",
         R"([{"domain":["node.example.com"],"port":[8443],"action":"route","outbound":"direct"}])", ""},
        {"quote and backslash in texts",
         [](Profile& p) {
             // Quotes and backslashes in the name and password must still yield a document the
             // engine accepts.
             p.Name = "a\"b\\c";
             p.Hy2Password = "p\"w\\";
         },
         false, "", R"(["vless-0"])",
         R"([{"domain":["node.example.com"],"port":[8443],"action":"route","outbound":"direct"}])", ""},
    };
    // Every row starts from a fresh checkable profile, so no change leaks into the next row.
    for (const auto& c : cases) {
        Profile p = checkableProfile();
        c.change(p);
        const auto d = buildCfgData(p, c.udp, c.builtin, rulesDir());
        const auto doc = renderConfigJson(d, "https://check.example/generate_204", "secret");
        EXPECT_EQ(doc["outbounds"][1]["outbounds"], json::Ordered::parse(c.autoTags)) << c.name;
        EXPECT_EQ(directRules(doc), json::Ordered::parse(c.directRules)) << c.name;
        if (!c.firstHy2.empty()) {
            EXPECT_EQ(findHy2(doc), json::Ordered::parse(c.firstHy2)) << c.name;
        }

        // All rows share one file, which each row overwrites before its check.
        const std::string path = scratch.dataDir() + "/case.json";
        test::writeFile(path, json::encodeIndented(doc));
        const EngineRun run = singboxCheck(path);
        EXPECT_TRUE(run.status.ok()) << c.name << ": " << run.output;
    }
}

// With high speed off, rendering writes client-config.json readable and writable by the owner
// only. The controller secret is 32 characters long and changes between two renders, and
// renderedUDP ends false.
TEST(Config, RenderWritesAPrivateFileWithAFreshSecret) {
    test::ScratchDataDir scratch;
    ASSERT_TRUE(setHighSpeed(false));
    Profile p = checkableProfile();
    ASSERT_TRUE(renderClientConfig(p));
    const std::string first = clashSecret();
    ASSERT_TRUE(renderClientConfig(p));
    EXPECT_NE(clashSecret(), first);
    EXPECT_EQ(first.size(), 32U);
    const std::string path = scratch.dataDir() + "/client-config.json";
    // The file holds the secret from the second render, the same value clashSecret now returns.
    EXPECT_NE(test::readFile(path).find("\"secret\": \"" + clashSecret() + "\""), std::string::npos);
    // Masking with perms::all compares only the permission bits, ignoring the other bits in the
    // value.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(renderedUDP);
}
