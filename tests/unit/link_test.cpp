#include <gtest/gtest.h>

#include "common/text.h"
#include "link.h"

using namespace vpn;

namespace {

std::string linkOf(const std::string& json, text::B64 form = text::B64::urlRaw) {
    return "tunlet://" + text::base64Encode(json, form);
}

const std::string kMinimal = R"({"server":"n.example","uuid":"u-1","reality_public":"pk"})";

}  // namespace

TEST(Link, MinimalPayloadGetsDefaults) {
    auto p = parseLink(linkOf(kMinimal));
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->Server, "n.example");
    EXPECT_EQ(p->Name, "n.example");
    EXPECT_EQ(p->VlessPort, 443);
    EXPECT_EQ(p->Hy2Port, 443);
}

TEST(Link, AcceptedForms) {
    const std::string full = R"({"SERVER":"h","Uuid":"u","reality_public":"k","name":"N","vless_port":8443,"extra":1})";
    const std::string cases[] = {
        "  \"" + linkOf(full) + "\"  ",
        "'" + linkOf(full) + "/'",
        linkOf(full, text::B64::url),
        linkOf(full, text::B64::std),
    };
    for (const auto& link : cases) {
        auto p = parseLink(link);
        ASSERT_TRUE(p) << link << ": " << p.error().text;
        EXPECT_EQ(p->Server, "h");
        EXPECT_EQ(p->UUID, "u");
        EXPECT_EQ(p->Name, "N");
        EXPECT_EQ(p->VlessPort, 8443);
    }
}

TEST(Link, Failures) {
    const struct {
        std::string link;
        std::string error;
    } cases[] = {
        {"vless://abc@host:443", "这是第三方兼容链接;本客户端请使用 tunlet:// 开头的链接"},
        {"hysteria2://x", "这是第三方兼容链接;本客户端请使用 tunlet:// 开头的链接"},
        {"TUNLET://" + text::base64Encode(kMinimal, text::B64::urlRaw), "无法识别的链接,应以 tunlet:// 开头"},
        {"just text", "无法识别的链接,应以 tunlet:// 开头"},
        {"tunlet://ab$d", "链接解码失败: illegal base64 data at input byte 2"},
        // "???" is "Pz8/" in standard base64: its last "/" is cut with the padding.
        {"tunlet://Pz8/", "链接内容解析失败: "},
        {linkOf(R"({"server":"s","uuid":"u","reality_public":"k","vless_port":"443"})"), "链接内容解析失败: "},
        {linkOf(R"([1,2])"), "链接内容解析失败: "},
        {linkOf(R"({"server":"s","uuid":"u"})"), "链接缺少必要字段(server/uuid/reality_public)"},
        {linkOf(R"(null)"), "链接缺少必要字段(server/uuid/reality_public)"},
    };
    for (const auto& c : cases) {
        auto p = parseLink(c.link);
        ASSERT_FALSE(p) << c.link;
        EXPECT_EQ(p.error().text.substr(0, c.error.size()), c.error) << c.link << " -> " << p.error().text;
    }
}

TEST(Link, StandardPaddingIsStrippedBeforeDecoding) {
    // 4-byte payload "abc}" -> "YWJjfQ==" : stripping "==" leaves 6 characters,
    // which the standard padded decoder rejects, so the URL-safe error stands.
    auto p = parseLink("tunlet://YWJjfQ==");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text.rfind("链接内容解析失败: ", 0), 0U) << p.error().text;  // raw URL-safe decodes it
    // A standard payload holding "+" whose length is a multiple of four decodes.
    const std::string plus = text::base64Encode("{\"server\":\"s\",\"uuid\":\"u\",\"reality_public\":\">>>\"}",
                                                text::B64::std);
    ASSERT_NE(plus.find('+'), std::string::npos);
    auto q = parseLink("tunlet://" + plus);
    ASSERT_TRUE(q) << q.error().text;
    EXPECT_EQ(q->RealityPublic, ">>>");
}
