// The stand-in engine must refuse what the real engine's check refuses and
// serve the control interface the client reads; later tests rely on both.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "enginejob.h"
#include "platform/process.h"
#include "support/childguard.h"
#include "support/env.h"
#include "support/scratch.h"

using namespace vpn;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// compressBound gives the largest output compress2 can produce for this input; compress2 then
// writes the real length back into size, which the resize keeps.
std::string zlibCompress(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Turns each pair of hex digits into one byte, e.g. "0100" gives 0x01 0x00; the i + 1 bound drops
// an odd trailing digit, and stoi throws on a pair that is not hex.
std::string hexBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// One rule: domain "a.cn" and suffix "b.cn" (a known trie), format version 2.
const std::string kDomainPayload = hexBytes(
    "0100"
    "02"
    "00"
    "010000000000000050"
    "010000000000001B2A"
    "066E632E61620A"
    "FF00");
// One rule: ip_cidr 1.0.1.0 - 1.0.3.255.
const std::string kIPPayload = hexBytes(
    "0100"
    "06"
    "01"
    "0000000000000001"
    "0401000100"
    "04010003FF"
    "FF00");

// Builds a rule-set file as the letters "SRS", one version byte, then the zlib stream; the refusal
// cases below damage each of these parts in turn.
std::string srs(int version, const std::string& payload) {
    return std::string("SRS") + static_cast<char>(version) + zlibCompress(payload);
}

// The shape of configuration the client renders, with rule sets beside it.
Json renderedLikeConfig(const std::string& geosite, const std::string& geoip, const std::string& controller) {
    // A JSON Patch replaces the three placeholders so each test points the rule sets and control
    // address at its own folder. Cases edit members by position (outbounds 0 selector, 1 urltest,
    // 2 ws vless, 3 Reality vless, 4 hysteria2, 5 direct; route rules 0 sniff to 5 rule sets), so
    // reordering this text shifts what they change.
    return Json::parse(R"({
  "log": {"level": "warn", "timestamp": true},
  "dns": {
    "servers": [
      {"type": "https", "tag": "proxy-dns", "server": "1.1.1.1", "detour": "proxy"},
      {"type": "udp", "tag": "local-dns", "server": "223.5.5.5"}
    ],
    "rules": [
      {"domain": ["node.example.com"], "server": "local-dns"},
      {"rule_set": "geosite-cn", "server": "local-dns"}
    ],
    "final": "proxy-dns", "strategy": "prefer_ipv4"
  },
  "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"], "auto_route": true,
                "strict_route": true, "stack": "system"}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["auto", "direct"], "default": "auto"},
    {"type": "urltest", "tag": "auto", "outbounds": ["cf-ws", "hy2-0", "vless-0"],
     "url": "https://check.example.com/generate_204", "interval": "1m", "tolerance": 50,
     "idle_timeout": "5m", "interrupt_exist_connections": true},
    {"type": "vless", "tag": "cf-ws", "server": "cdn.example.com", "server_port": 443, "uuid": "u-1",
     "tls": {"enabled": true, "server_name": "cdn.example.com", "utls": {"enabled": true, "fingerprint": "chrome"}},
     "transport": {"type": "ws", "path": "/ab12-cf", "headers": {"Host": "cdn.example.com"}}},
    {"type": "vless", "tag": "vless-0", "server": "node.example.com", "server_port": 443, "uuid": "u-1",
     "flow": "xtls-rprx-vision",
     "tls": {"enabled": true, "server_name": "www.example.com", "utls": {"enabled": true, "fingerprint": "chrome"},
             "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
                         "short_id": "ab12"}}},
    {"type": "hysteria2", "tag": "hy2-0", "server": "node.example.com", "server_port": 8443,
     "server_ports": ["20000:20000", "20001:20001"], "password": "p", "up_mbps": 100, "down_mbps": 50,
     "obfs": {"type": "salamander", "password": "o"},
     "tls": {"enabled": true, "insecure": true, "alpn": ["h3"], "server_name": "www.example.com"}},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {
    "auto_detect_interface": true,
    "default_domain_resolver": {"server": "local-dns", "strategy": "prefer_ipv4"},
    "rule_set": [
      {"type": "local", "tag": "geosite-cn", "format": "binary", "path": "GEOSITE"},
      {"type": "local", "tag": "geoip-cn", "format": "binary", "path": "GEOIP"}
    ],
    "final": "proxy",
    "rules": [
      {"action": "sniff"},
      {"protocol": "dns", "action": "hijack-dns"},
      {"ip_is_private": true, "action": "route", "outbound": "direct"},
      {"ip_cidr": ["203.0.113.7/32"], "port": [8443], "action": "route", "outbound": "direct"},
      {"domain": ["node.example.com"], "port": [8443], "action": "route", "outbound": "direct"},
      {"rule_set": ["geosite-cn", "geoip-cn"], "action": "route", "outbound": "direct"}
    ]
  },
  "experimental": {"clash_api": {"external_controller": "CONTROLLER"}}
})")
        .patch(Json::array({
            {{"op", "replace"}, {"path", "/route/rule_set/0/path"}, {"value", geosite}},
            {{"op", "replace"}, {"path", "/route/rule_set/1/path"}, {"value", geoip}},
            {{"op", "replace"}, {"path", "/experimental/clash_api/external_controller"}, {"value", controller}},
        }));
}

class FakeEngine : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch_.root();
        test::writeFile(dir_ + "/geosite-cn.srs", srs(2, kDomainPayload));
        test::writeFile(dir_ + "/geoip-cn.srs", srs(2, kIPPayload));
    }

    // For check the controller is only a string; run tests pass a port picked free.
    Json config(const std::string& controller = "127.0.0.1:9190") const {
        return renderedLikeConfig(dir_ + "/geosite-cn.srs", dir_ + "/geoip-cn.srs", controller);
    }

    // Every call writes the same path, so each case overwrites the previous one's configuration.
    std::string writeConfig(const std::string& text) const {
        const std::string path = dir_ + "/client-config.json";
        test::writeFile(path, text);
        return path;
    }

    // On a failed launch the test is marked failed and a default Captured is returned, so callers
    // can still read its fields.
    static platform::Captured runFake(const std::vector<std::string>& args) {
        platform::Command c;
        c.args = {FAKE_SINGBOX_BIN};
        c.args.insert(c.args.end(), args.begin(), args.end());
        auto r = platform::runCaptured(c);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : platform::Captured{};
    }

    platform::Captured check(const Json& doc) const { return runFake({"check", "-c", writeConfig(doc.dump(2))}); }

    test::ScratchDataDir scratch_;
    std::string dir_;
};

TEST_F(FakeEngine, VersionAnswersLikeTheEngine) {
    const auto full = runFake({"version"});
    // The full answer must start with the version line and an empty line before the environment;
    // -n gives the bare version with exit 0.
    EXPECT_EQ(full.output.rfind("sing-box version 1.12.0\n\nEnvironment: ", 0), 0u) << full.output;
    const auto nameOnly = runFake({"version", "-n"});
    EXPECT_EQ(nameOnly.output, "1.12.0\n");
    EXPECT_TRUE(nameOnly.status.success());
}

TEST_F(FakeEngine, CheckAcceptsTheRenderedShapeSilently) {
    const auto r = check(config());
    EXPECT_TRUE(r.status.success()) << r.output;
    // Success means no output at all, not merely exit 0.
    EXPECT_EQ(r.output, "");
}

// What the engine lets through at check time (faults that only show at run
// or never) must pass here too, or the stand-in would fail valid setups.
TEST_F(FakeEngine, CheckAcceptsWhatTheEngineAccepts) {
    // An empty change marks the comments case, which wraps the dump in a line comment and a block
    // comment instead of editing the document.
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases = {
        {"comments", {}},
        {"unknown group member", [](Json& c) { c["outbounds"][1]["outbounds"].push_back("nowhere"); }},
        {"unknown final", [](Json& c) { c["route"]["final"] = "nowhere"; }},
        {"single text for a list", [](Json& c) { c["route"]["rules"][5]["rule_set"] = "geosite-cn"; }},
        {"rule without matcher",
         [](Json& c) {
             c["route"]["rules"].push_back({{"outbound", "direct"}});
         }},
        {"unknown outbound in a rule", [](Json& c) { c["route"]["rules"][2]["outbound"] = "nowhere"; }},
        {"headers are free-form", [](Json& c) { c["outbounds"][2]["transport"]["headers"]["X-Any"] = "v"; }},
        {"secret", [](Json& c) { c["experimental"]["clash_api"]["secret"] = "s3cr3t"; }},
    };
    for (const auto& [name, change] : cases) {
        Json doc = config();
        std::string text;
        if (change) {
            change(doc);
            text = doc.dump(2);
        } else {
            text = "// rendered\n" + doc.dump(2) + "\n/* end */\n";
        }
        const auto r = runFake({"check", "-c", writeConfig(text)});
        EXPECT_TRUE(r.status.success()) << name << ": " << r.output;
    }
}

TEST_F(FakeEngine, CheckRefusesWhatTheEngineRefuses) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::function<void(const std::string& dir)> files;
        const char* expect;
    };
    // Leaves the rule-set files as the loop has just rewritten them.
    auto none = [](const std::string&) {};
    const std::vector<Case> cases = {
        {"unknown top-level key", [](Json& c) { c["bogus"] = 1; }, none, "json: unknown field \"bogus\""},
        {"server_ports on vless", [](Json& c) { c["outbounds"][3]["server_ports"] = {"1:1"}; }, none,
         "json: unknown field \"server_ports\""},
        {"flow on hysteria2", [](Json& c) { c["outbounds"][4]["flow"] = "xtls-rprx-vision"; }, none,
         "json: unknown field \"flow\""},
        {"outbound in hijack-dns", [](Json& c) { c["route"]["rules"][1]["outbound"] = "direct"; }, none,
         "json: unknown field \"outbound\""},
        {"address in a typed DNS server", [](Json& c) { c["dns"]["servers"][1]["address"] = "x"; }, none,
         "json: unknown field \"address\""},
        {"unknown key deep in TLS", [](Json& c) { c["outbounds"][3]["tls"]["reality"]["pub"] = "x"; }, none,
         "json: unknown field \"pub\""},
        {"text for up_mbps", [](Json& c) { c["outbounds"][4]["up_mbps"] = "100"; }, none, "cannot unmarshal string"},
        {"number for a duration", [](Json& c) { c["outbounds"][1]["interval"] = 60; }, none, "cannot unmarshal number"},
        {"port out of range", [](Json& c) { c["outbounds"][3]["server_port"] = 70000; }, none,
         "cannot unmarshal number"},
        {"unknown outbound type", [](Json& c) { c["outbounds"][5]["type"] = "teleport"; }, none,
         "unknown outbound type: teleport"},
        {"unknown transport type", [](Json& c) { c["outbounds"][2]["transport"]["type"] = "pigeon"; }, none,
         "unknown transport type: pigeon"},
        {"unknown rule action", [](Json& c) { c["route"]["rules"][0]["action"] = "dance"; }, none,
         "unknown rule action: dance"},
        {"duplicate outbound tag", [](Json& c) { c["outbounds"][4]["tag"] = "vless-0"; }, none,
         "duplicate outbound/endpoint tag: vless-0"},
        {"duplicate rule-set tag", [](Json& c) { c["route"]["rule_set"][1]["tag"] = "geosite-cn"; }, none,
         "duplicate rule-set tag: geosite-cn"},
        {"bad tun prefix", [](Json& c) { c["inbounds"][0]["address"] = {"172.19.0.1/33"}; }, none, "invalid prefix"},
        {"unsupported flow", [](Json& c) { c["outbounds"][3]["flow"] = "xyz"; }, none, "unsupported flow: xyz"},
        {"reality without uTLS", [](Json& c) { c["outbounds"][3]["tls"]["utls"]["enabled"] = false; }, none,
         "uTLS is required by reality client"},
        {"short reality key", [](Json& c) { c["outbounds"][3]["tls"]["reality"]["public_key"] = "PUBKEY"; }, none,
         "public_key"},
        {"bare hop port", [](Json& c) { c["outbounds"][4]["server_ports"] = {"443"}; }, none, "bad port range: 443"},
        {"hysteria2 without TLS", [](Json& c) { c["outbounds"][4]["tls"]["enabled"] = false; }, none, "TLS required"},
        {"salamander without password", [](Json& c) { c["outbounds"][4]["obfs"].erase("password"); }, none,
         "missing obfs password"},
        {"empty group", [](Json& c) { c["outbounds"][0]["outbounds"] = Json::array(); }, none, "missing tags"},
        {"DNS route rule without server", [](Json& c) { c["dns"]["rules"][1].erase("server"); }, none,
         "missing server"},
        {"removed special outbound",
         [](Json& c) {
             // Per the expected text, this type is refused unless the deprecation switch it names
             // is set.
             c["outbounds"].push_back({{"type", "block"}, {"tag", "b"}});
         },
         none, "ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS"},
        {"missing rule-set file",
         {},
         [](const std::string& d) { std::filesystem::remove(d + "/geoip-cn.srs"); },
         "geoip-cn.srs: no such file or directory"},
        {"rule-set magic",
         {},
         [](const std::string& d) { test::writeFile(d + "/geoip-cn.srs", "XRS\x02junk"); },
         "invalid sing-box rule-set file"},
        {"rule-set version above 3",
         {},
         [](const std::string& d) { test::writeFile(d + "/geoip-cn.srs", srs(4, kIPPayload)); },
         "unsupported version: 4"},
        {"rule-set zlib damaged",
         {},
         [](const std::string& d) {
             std::string bytes = srs(2, kIPPayload);
             bytes[4] = 0;  // the zlib header
             test::writeFile(d + "/geoip-cn.srs", bytes);
         },
         "zlib: incorrect header check"},
        {"rule-set rule without items",
         {},
         [](const std::string& d) { test::writeFile(d + "/geosite-cn.srs", srs(2, hexBytes("0100FF00"))); },
         "missing conditions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewriting both files each pass undoes the previous file case, e.g. the removed geoip
        // file, before the next case runs.
        test::writeFile(dir_ + "/geosite-cn.srs", srs(2, kDomainPayload));
        test::writeFile(dir_ + "/geoip-cn.srs", srs(2, kIPPayload));
        Json doc = config();
        if (c.change) c.change(doc);
        c.files(dir_);
        const auto r = check(doc);
        // Comparing the status text, not success(), also fails a crash or any other exit code.
        EXPECT_EQ(r.status.text(), "exit status 1");
        EXPECT_EQ(r.output.rfind("FATAL[", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
    }
}

// Broken JSON must fail at decoding with the config's location in the message; a missing file must
// fail with the system's no-such-file text.
TEST_F(FakeEngine, CheckRefusesBrokenJsonAndAMissingFile) {
    const auto syntax = runFake({"check", "-c", writeConfig("{\"log\": {")});
    EXPECT_EQ(syntax.status.text(), "exit status 1");
    EXPECT_NE(syntax.output.find("FATAL[0000] decode config at "), std::string::npos) << syntax.output;

    const auto missing = runFake({"check", "-c", dir_ + "/absent.json"});
    EXPECT_EQ(missing.status.text(), "exit status 1");
    EXPECT_NE(missing.output.find("no such file or directory"), std::string::npos) << missing.output;
}

// -D must take effect before -c is read, so the relative config path and the relative rule-set
// paths inside it both resolve in the data folder.
TEST_F(FakeEngine, DirectoryIsEnteredBeforeTheConfigIsRead) {
    const std::string dataDir = dir_ + "/data";
    Json doc = renderedLikeConfig("rules/geosite-cn.srs", "rules/geoip-cn.srs", "127.0.0.1:9190");
    test::writeFile(dataDir + "/rules/geosite-cn.srs", srs(2, kDomainPayload));
    test::writeFile(dataDir + "/rules/geoip-cn.srs", srs(2, kIPPayload));
    test::writeFile(dataDir + "/client-config.json", doc.dump());
    const auto r = runFake({"check", "-c", "client-config.json", "-D", dataDir});
    EXPECT_TRUE(r.status.success()) << r.output;
    // Without -D neither the file nor its rule sets are found from here.
    EXPECT_FALSE(runFake({"check", "-c", "client-config.json"}).status.success());
}

// ---- run: the control interface ----

class FakeEngineRun : public FakeEngine {
protected:
    // Each started run is owned by owned_ and registered with guard_, so it is ended even when an
    // assertion returns early; the raw pointer stays valid for the fixture's life.
    platform::Process* startRun(const Json& doc) {
        platform::Command c;
        c.args = {FAKE_SINGBOX_BIN, "run", "-c", writeConfig(doc.dump()), "-D", dir_};
        auto p = platform::start(c);
        EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text);
        if (!p.ok()) return nullptr;
        owned_.push_back(std::move(*p));
        guard_.add(owned_.back().get());
        return owned_.back().get();
    }

    // Polls until the engine answers at all (any status), for up to 5 s.
    static httplib::Result getWhenUp(httplib::Client& cli, const std::string& path, const httplib::Headers& h = {}) {
        // Up to 100 tries 50 ms apart, about 5 s; any reply counts as up, a 401 included. The
        // final Get after the loop hands its result, failed or not, to the caller.
        for (int i = 0; i < 100; ++i) {
            auto r = cli.Get(path.c_str(), h);
            if (r) return r;
            std::this_thread::sleep_for(50ms);
        }
        return cli.Get(path.c_str(), h);
    }

    std::vector<std::unique_ptr<platform::Process>> owned_;
    test::ChildGuard guard_;  // ends them before owned_ lets them go
};

TEST_F(FakeEngineRun, ServesConnectionsAndProxiesBehindTheSecret) {
    // The variable picks the group's current member, which is checked below.
    test::ScopedEnv now("FAKE_SINGBOX_NOW_TAG", "vless-0");
    const int port = pickFreePort();
    ASSERT_GT(port, 0);
    Json doc = config("127.0.0.1:" + std::to_string(port));
    doc["experimental"]["clash_api"]["secret"] = "s3cr3t";
    auto engine = startRun(doc);
    ASSERT_NE(engine, nullptr);

    httplib::Client cli("127.0.0.1", port);
    auto anonymous = getWhenUp(cli, "/connections");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_EQ(anonymous->body, R"({"message":"Unauthorized"})");
    auto wrong = cli.Get("/connections", {{"Authorization", "Bearer wrong"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);

    const httplib::Headers auth{{"Authorization", "Bearer s3cr3t"}};
    auto first = cli.Get("/connections", auth);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const Json a = Json::parse(first->body);
    EXPECT_EQ(a["connections"], Json::array());
    EXPECT_TRUE(a["memory"].is_number_integer());
    std::this_thread::sleep_for(100ms);
    const Json b = Json::parse(cli.Get("/connections", auth)->body);
    EXPECT_GT(b["downloadTotal"].get<std::int64_t>(), a["downloadTotal"].get<std::int64_t>());
    EXPECT_GT(b["uploadTotal"].get<std::int64_t>(), a["uploadTotal"].get<std::int64_t>());

    auto group = cli.Get("/proxies/auto", auth);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->status, 200);
    const Json g = Json::parse(group->body);
    EXPECT_EQ(g["now"], "vless-0");
    // Members come back in the order the configuration lists them.
    EXPECT_EQ(g["all"], Json::array({"cf-ws", "hy2-0", "vless-0"}));
    auto unknown = cli.Get("/proxies/nowhere", auth);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"message":"Resource not found"})");

    engine->terminate();
    // terminate must end a run cleanly with exit status 0.
    const auto status = engine->waitFor(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->text(), "exit status 0");
}

TEST_F(FakeEngineRun, WithoutSecretAnyCallerIsServed) {
    const int port = pickFreePort();
    ASSERT_GT(port, 0);
    auto engine = startRun(config("127.0.0.1:" + std::to_string(port)));
    ASSERT_NE(engine, nullptr);
    httplib::Client cli("127.0.0.1", port);
    auto r = getWhenUp(cli, "/connections");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body)["connections"], Json::array());
    auto now = cli.Get("/proxies/auto");
    ASSERT_TRUE(now);
    // Without the variable the current member falls back to the first one listed.
    EXPECT_EQ(Json::parse(now->body)["now"], "cf-ws");  // the first member by default
    engine->terminate();
    EXPECT_EQ(engine->wait().text(), "exit status 0");
}

// A second run on a port the first still holds must fail at start with exit 1 and a listen error.
TEST_F(FakeEngineRun, PortInUseFailsTheStart) {
    const int port = pickFreePort();
    ASSERT_GT(port, 0);
    Json doc = config("127.0.0.1:" + std::to_string(port));
    auto first = startRun(doc);
    ASSERT_NE(first, nullptr);
    httplib::Client cli("127.0.0.1", port);
    ASSERT_TRUE(getWhenUp(cli, "/connections"));
    // Should the port be shared after all, the second run ends by itself
    // and the test fails instead of hanging.
    test::ScopedEnv bounded("FAKE_SINGBOX_EXIT_AFTER_MS", "5000");
    platform::Command c;
    c.args = {FAKE_SINGBOX_BIN, "run", "-c", writeConfig(doc.dump())};
    // runCaptured waits for the second run to end, which is why the bounded exit time is set
    // above.
    auto second = platform::runCaptured(c);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->status.text(), "exit status 1");
    EXPECT_NE(second->output.find("FATAL[0000] start service: external controller listen error"), std::string::npos)
        << second->output;
}

// One variable keeps the control port closed and the other makes terminate have no effect, so only
// kill ends the process.
TEST_F(FakeEngineRun, SwitchesKeepThePortClosedAndIgnoreTermination) {
    test::ScopedEnv noPort("FAKE_SINGBOX_NO_PORT", "1");
    test::ScopedEnv ignore("FAKE_SINGBOX_IGNORE_TERM", "1");
    const int port = pickFreePort();
    ASSERT_GT(port, 0);
    Json doc = config("127.0.0.1:" + std::to_string(port));
    // With the port closed, the log line in engine.log is the only sign that start-up finished; it
    // is polled for up to about 5 s.
    doc["log"] = {{"level", "info"}, {"output", "engine.log"}};
    auto engine = startRun(doc);
    ASSERT_NE(engine, nullptr);
    for (int i = 0; i < 100 && test::readFile(dir_ + "/engine.log").find("sing-box started") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(test::readFile(dir_ + "/engine.log").find("sing-box started"), std::string::npos);
    httplib::Client cli("127.0.0.1", port);
    // A failed Get is falsy, showing nothing listens on the port.
    EXPECT_FALSE(cli.Get("/connections"));
    engine->terminate();
    // No status within 300 ms means the process ignored terminate and still runs.
    EXPECT_FALSE(engine->waitFor(300ms).has_value());
    engine->kill();
    // After kill the status text names the signal rather than an exit code.
    EXPECT_EQ(engine->wait().text(), "signal: killed");
}

}  // namespace
