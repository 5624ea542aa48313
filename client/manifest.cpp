/*
 * Decodes the update manifest and rebuilds the exact bytes its signature covers. decodeManifest
 * reads the known members with json::Reader, and a missing or null asset stays empty without an
 * error. manifestSigningBytes writes the fields back by hand in a fixed order, with an empty sig.
 * verifyManifest checks the Ed25519 signature over those bytes against a 32-byte key. Any
 * difference from the publisher's encoding, even in one escape, makes a valid manifest fail.
 */
#include "manifest.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/crypto.h"

namespace vpn {
namespace {

std::optional<Error> assetFromJson(const json::Ordered* v, Asset& out) {
    // A missing or null asset keeps its defaults: empty strings and size 0.
    if (v == nullptr || v->is_null()) return std::nullopt;
    json::Reader r(*v, "Asset");
    r.field("file", out.File);
    r.field("sha256", out.SHA256);
    r.field("size", out.Size);
    // Only the first field error is returned, named under "Asset".
    return r.firstError();
}

// The publisher's string escapes: short forms for \n \r \t, \u00xx for the
// other control characters, and <, >, &, U+2028, U+2029 escaped so the text
// is safe inside HTML. Everything else is copied as UTF-8.
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '<':
            case '>':
            case '&':
                out += fmt::format("\\u{:04x}", c);
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            // Every other byte, non-ASCII included, is copied unchanged.
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void appendMember(std::string& out, std::string_view key, std::string_view value) {
    appendQuoted(out, key);
    out += ':';
    appendQuoted(out, value);
}

void appendAsset(std::string& out, const Asset& a) {
    out += '{';
    appendMember(out, "file", a.File);
    out += ',';
    appendMember(out, "sha256", a.SHA256);
    // The size is a bare integer. The doubled brace is fmt's escape for the closing '}'.
    out += fmt::format(",\"size\":{}}}", a.Size);
}

}  // namespace

Result<Manifest> decodeManifest(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return doc.error();
    Manifest m;
    json::Reader r(*doc, "Manifest");
    r.field("version", m.Version);
    r.field("notes", m.Notes);
    r.adopt(assetFromJson(r.member("client"), m.Client));
    r.adopt(assetFromJson(r.member("server"), m.Server));
    r.field("sig", m.Sig);
    if (const auto& e = r.firstError()) return *e;
    return m;
}

std::string manifestSigningBytes(const Manifest& m) {
    std::string out = "{";
    appendMember(out, "version", m.Version);
    out += ',';
    appendMember(out, "notes", m.Notes);
    out += ",\"client\":";
    appendAsset(out, m.Client);
    out += ",\"server\":";
    appendAsset(out, m.Server);
    // sig is written as an empty string, so the message never contains the signature it is checked
    // against.
    out += ",\"sig\":\"\"}";
    return out;
}

bool verifyManifest(std::string_view publicKeyText, const Manifest& m) {
    auto key = text::base64Decode(publicKeyText, text::B64::std);
    // A key that is not standard base64, or that decodes to any length other than 32, refuses the
    // manifest before any verification.
    if (!key || key->size() != 32) return false;
    auto sig = text::base64Decode(m.Sig, text::B64::std);
    if (!sig) return false;
    return crypto::ed25519Verify(*key, manifestSigningBytes(m), *sig);
}

}  // namespace vpn
