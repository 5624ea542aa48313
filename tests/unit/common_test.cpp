/*
 * Unit tests for the shared helpers: error results, JSON encoding and field reading, text
 * escaping, trimming, case folding, base64, RFC 3339 times and command-line flags. Each test pins
 * exact output strings, so a change to any message or format shows up here.
 */
#include <gtest/gtest.h>

#include "common/flags.h"
#include "common/json.h"
#include "common/result.h"
#include "common/text.h"

using namespace vpn;

TEST(Result, WrapKeepsKindAndJoinsWithColon) {
    const Error inner = notFoundError();
    // wrap puts the outer text, a colon and a space before the inner text, and the not-found kind
    // survives the wrapping.
    const Error outer = wrap("未找到已导入的节点,请先 import", inner);
    EXPECT_EQ(outer.text, "未找到已导入的节点,请先 import: file does not exist");
    EXPECT_TRUE(outer.isNotFound());
    Result<int> r = Error("boom");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "boom");
    Result<int> v = 7;
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 7);
}

TEST(Json, IndentedKeepsFieldOrderAndEscapesHtmlChars) {
    json::Ordered o;
    o["selected"] = "a<b>&c";
    o["servers"] = nullptr;
    o["list"] = json::Ordered::array();
    // Inside strings a newline becomes \n and U+2028 is escaped too, while null and an empty array
    // print inline.
    o["nested"] = {{"z", 1}, {"a", "line\nbreak\u2028"}};
    EXPECT_EQ(json::encodeIndented(o),
              "{\n"
              "  \"selected\": \"a\\u003cb\\u003e\\u0026c\",\n"
              "  \"servers\": null,\n"
              "  \"list\": [],\n"
              "  \"nested\": {\n"
              "    \"z\": 1,\n"
              "    \"a\": \"line\\nbreak\\u2028\"\n"
              "  }\n"
              "}");
}

TEST(Json, CompactSortedPutsKeysInByteOrder) {
    json::Sorted s;
    s["b"] = 1;
    s["B"] = 2;
    s["a"] = "中文";
    // Keys sort by byte value, so B (0x42) comes before a (0x61) and b (0x62); the compact form
    // leaves non-ASCII text unescaped.
    EXPECT_EQ(json::encodeCompact(s), "{\"B\":2,\"a\":\"中文\",\"b\":1}");
}

struct Rec {
    std::string name;
    std::int64_t port = 0;
    bool on = false;
    std::optional<bool> legacy;
    std::vector<std::string> list;
};

// A parse error is returned directly; otherwise every field is read and only the first read error
// is reported.
std::optional<Error> readRec(const std::string& text, Rec& r) {
    auto doc = json::parse(text);
    if (!doc) return doc.error();
    json::Reader rd(*doc, "Rec");
    rd.field("name", r.name);
    rd.field("port", r.port);
    rd.field("on", r.on);
    rd.field("legacy", r.legacy);
    rd.field("list", r.list);
    return rd.firstError();
}

TEST(Json, ReaderMatchesKeysRegardlessOfCaseAndPrefersExact) {
    Rec r;
    // The exact key name wins over NAME, and Port and ON match case-insensitively. The unknown
    // extra key is ignored, and the absent legacy stays empty.
    EXPECT_FALSE(readRec(R"({"NAME":"x","Port":5,"name":"exact","ON":true,"extra":1})", r));
    EXPECT_EQ(r.name, "exact");
    EXPECT_EQ(r.port, 5);
    EXPECT_TRUE(r.on);
    EXPECT_FALSE(r.legacy.has_value());
}

TEST(Json, ReaderKeepsGoingPastWrongTypesAndReportsTheFirst) {
    Rec r;
    // port holds a string, so it stays 0 and the first error names it. name and legacy are still
    // read, and the number 1 is not taken as a bool.
    auto err = readRec(R"({"port":"443","name":"n","on":1,"legacy":false,"list":["a",2]})", r);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text.find("port"), std::string::npos) << err->text;
    EXPECT_EQ(r.port, 0);
    EXPECT_EQ(r.name, "n");
    EXPECT_FALSE(r.on);
    EXPECT_EQ(r.legacy, std::optional<bool>(false));
}

TEST(Json, ReaderRejectsFractionsForIntegersAndReportsSyntax) {
    Rec r;
    EXPECT_TRUE(readRec(R"({"port":1.5})", r));
    EXPECT_EQ(r.port, 0);
    auto bad = json::parse("{\"a\":");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().text.empty());
    EXPECT_EQ(json::parse("  ").error().text, "unexpected end of JSON input");
    // An exponent beyond double range is a parse error whose text starts with "invalid JSON: ".
    auto huge = json::parse("-2e66662");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text.rfind("invalid JSON: ", 0), 0U) << huge.error().text;
}

TEST(Text, QuoteEscapesLikeTheUsualFormatter) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tnl\n\x01", "\"tab\\tnl\\n\\x01\""},
        {"节点 A", "\"节点 A\""},
        {std::string("bad\xff"), "\"bad\\xff\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::quote(in), want) << in;
}

TEST(Text, QueryEscapeAndFormEncoding) {
    // A space becomes +, + and / are percent-encoded, ~ is kept, and é becomes its two UTF-8
    // bytes, %C3%A9.
    EXPECT_EQ(text::queryEscape("a b+c/d~é"), "a+b%2Bc%2Fd~%C3%A9");
    // formEncode sorts by key, so d, k and u come out in that order whatever the input order.
    EXPECT_EQ(text::formEncode({{"u", "张 三"}, {"k", "x&y"}, {"d", "A_b-1.2"}}),
              "d=A_b-1.2&k=x%26y&u=%E5%BC%A0+%E4%B8%89");
}

TEST(Text, TrimHandlesAsciiAndWideBlanks) {
    EXPECT_EQ(text::trimSpace(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(text::trimSpace("\xE3\x80\x80中\xC2\xA0"), "中");
    EXPECT_EQ(text::trimSpace("   "), "");
    // Cut-off multi-byte sequences are text, not blanks.
    EXPECT_EQ(text::trimSpace("\xE2\x80"), "\xE2\x80");
    EXPECT_EQ(text::trimSpace(" \xE3\x80"), "\xE3\x80");
    EXPECT_EQ(text::trimChars("\"'link'\"", "\"'"), "link");
    EXPECT_EQ(text::trimRightChars("abc==//=", "/="), "abc");
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
    EXPECT_EQ(text::asciiLower("Sing-Box.EXE"), "sing-box.exe");
    EXPECT_EQ(text::asciiLower("Ä東京Z"), "Ä東京z");
    const struct {
        std::string_view s, prefix;
        bool want;
    } cases[] = {
        {"HTTPS://a.example", "https://", true},
        {"hTtP://a", "http://", true},
        {"https:/", "https://", false},
        {"ftp://a", "http://", false},
        {"", "", true},
    };
    // An empty prefix matches an empty string; a string shorter than the prefix never matches.
    for (const auto& c : cases) EXPECT_EQ(text::startsWithFold(c.s, c.prefix), c.want) << c.s;
}

TEST(Text, Base64RoundTripsInAllForms) {
    const std::string data = "\xfb\xff\x00hello";
    // The bytes 0xfb 0xff split into the 6-bit groups 62, 63 and 60 (with two zero bits added),
    // which are +, / and 8 in the standard alphabet, plus one = of padding. urlRaw uses - and _
    // instead and drops the padding.
    EXPECT_EQ(text::base64Encode(std::string("\xfb\xff", 2), text::B64::std), "+/8=");
    EXPECT_EQ(text::base64Encode(std::string("\xfb\xff", 2), text::B64::urlRaw), "-_8");
    for (auto f : {text::B64::std, text::B64::stdRaw, text::B64::url, text::B64::urlRaw}) {
        auto back = text::base64Decode(text::base64Encode(data, f), f);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_EQ(*back, data);
    }
}

TEST(Text, Base64ReportsTheOffendingByte) {
    const struct {
        std::string in;
        text::B64 form;
        std::string err;
    } cases[] = {
        {"ab=c", text::B64::urlRaw, "illegal base64 data at input byte 2"},
        {"abcde", text::B64::urlRaw, "illegal base64 data at input byte 4"},
        {"ab+c", text::B64::urlRaw, "illegal base64 data at input byte 2"},
        {"abc", text::B64::std, "illegal base64 data at input byte 0"},
        {"ab=", text::B64::std, "illegal base64 data at input byte 3"},
        {"ab==x", text::B64::std, "illegal base64 data at input byte 4"},
    };
    // Positions count from 0. In ab=c the raw form refuses the = at 2, abcde has a lone fifth
    // character at 4, and ab==x has data after the padding at 4.
    for (const auto& c : cases) {
        auto r = text::base64Decode(c.in, c.form);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error().text, c.err) << c.in;
    }
    // A newline inside the input is skipped while decoding.
    auto nl = text::base64Decode("aGVs\nbG8", text::B64::stdRaw);
    ASSERT_TRUE(nl);
    EXPECT_EQ(*nl, "hello");
}

TEST(Text, Rfc3339FormatsAndParses) {
    using namespace std::chrono;
    const auto t = sys_days{year{2026} / 12 / 15} + hours{4} + minutes{5} + seconds{6};
    EXPECT_EQ(text::formatRFC3339(t), "2026-12-15T04:05:06Z");
    // With an offset of 8 * 3600 seconds, 04:05:06Z is shown as 12:05:06+08:00; parsing it back
    // with the .5 fraction gives the same instant plus 500 ms.
    EXPECT_EQ(text::formatRFC3339(t, 8 * 3600), "2026-12-15T12:05:06+08:00");
    auto p = text::parseRFC3339("2026-12-15T12:05:06.5+08:00");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, t + milliseconds{500});
    // Month 13 and a space in place of T are both refused.
    EXPECT_FALSE(text::parseRFC3339("2026-13-01T00:00:00Z"));
    EXPECT_FALSE(text::parseRFC3339("2026-12-15 04:05:06Z"));
}

class FlagsTest : public ::testing::Test {
protected:
    std::int64_t port = 9192;
    bool mock = false;
    FlagSet set{"serve"};
    void SetUp() override {
        set.intFlag("port", &port, "UI 服务端口");
        set.boolFlag("mock", &mock, "返回模拟的已连接数据");
    }
};

TEST_F(FlagsTest, AcceptsTheUsualSpellings) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-port", "9300"}, {"-port=9300"}, {"--port", "9300"}, {"--port=0x2454"}}) {
        // port is reset so that each spelling must set 9300 on its own.
        port = 9192;
        auto p = set.parse(args);
        EXPECT_EQ(p.outcome, FlagSet::Outcome::ok);
        EXPECT_EQ(port, 9300) << args[0];
    }
    auto p = set.parse({"-mock", "x", "-port", "1"});
    EXPECT_TRUE(mock);
    // Parsing stops at the first non-flag argument x, so the later -port 1 is left in rest.
    EXPECT_EQ(p.rest, (std::vector<std::string>{"x", "-port", "1"}));
}

TEST_F(FlagsTest, UsageAndFaults) {
    // Flags are listed by name, the bool flag has no type word, and the int flag shows its
    // default.
    const std::string usage =
        "Usage of serve:\n"
        "  -mock\n"
        "    \t返回模拟的已连接数据\n"
        "  -port int\n"
        "    \tUI 服务端口 (default 9192)\n";
    EXPECT_EQ(set.usage(), usage);
    auto help = set.parse({"-help"});
    EXPECT_EQ(help.outcome, FlagSet::Outcome::help);
    EXPECT_EQ(help.message, usage);
    const std::pair<std::vector<std::string>, std::string> faults[] = {
        {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error\n"},
        {{"-port"}, "flag needs an argument: -port\n"},
        {{"-nope"}, "flag provided but not defined: -nope\n"},
        {{"-mock=maybe"}, "invalid boolean value \"maybe\" for -mock: parse error\n"},
        {{"---x"}, "bad flag syntax: ---x\n"},
    };
    for (const auto& [args, first] : faults) {
        auto p = set.parse(args);
        EXPECT_EQ(p.outcome, FlagSet::Outcome::error) << args[0];
        // Each fault message is its own line followed by the full usage text.
        EXPECT_EQ(p.message, first + usage) << args[0];
    }
}
