/*
 * Parses a node link in stages. Spaces and quotes are trimmed, and third-party schemes get their
 * own error. The payload after the scheme is base64-decoded, parsed as JSON into a profile,
 * checked for server, uuid and reality_public, and then given default ports and a name.
 */
#include "link.h"

#include "common/json.h"
#include "common/text.h"

namespace vpn {
namespace {

constexpr std::string_view kScheme = "tunlet://";

Result<std::string> decodePayload(const std::string& payload) {
    // URL-safe unpadded base64 is tried first, then standard base64. When both fail, the URL-safe
    // error is the one reported.
    auto urlSafe = text::base64Decode(payload, text::B64::urlRaw);
    if (urlSafe) return urlSafe;
    auto standard = text::base64Decode(payload, text::B64::std);
    if (standard) return standard;
    return wrap("链接解码失败", urlSafe.error());
}

void fillDefaults(Profile& p) {
    if (p.VlessPort == 0) p.VlessPort = 443;
    if (p.Hy2Port == 0) p.Hy2Port = 443;
    if (p.Name.empty()) p.Name = p.Server;
}

}  // namespace

Result<Profile> parseLink(std::string_view link) {
    const std::string s = text::trimChars(text::trimSpace(link), "\"'");
    if (text::startsWith(s, "vless://") || text::startsWith(s, "hysteria2://")) {
        return Error("这是第三方兼容链接;本客户端请使用 tunlet:// 开头的链接");
    }
    if (!text::startsWith(s, kScheme)) return Error("无法识别的链接,应以 tunlet:// 开头");

    // Trailing '/' and '=' are cut before decoding, so padding or a trailing slash never reaches
    // the unpadded decoder.
    auto bytes = decodePayload(text::trimRightChars(s.substr(kScheme.size()), "/="));
    if (!bytes) return bytes.error();

    auto doc = json::parse(*bytes);
    if (!doc) return wrap("链接内容解析失败", doc.error());
    Profile p;
    if (auto err = profileFromJson(*doc, p)) return wrap("链接内容解析失败", *err);

    if (p.Server.empty() || p.UUID.empty() || p.RealityPublic.empty()) {
        return Error("链接缺少必要字段(server/uuid/reality_public)");
    }
    fillDefaults(p);
    return p;
}

}  // namespace vpn
