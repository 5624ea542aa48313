/*
 * Runs the update check for the active node. A single store reading supplies both the base URL and
 * the key sources. The manifest is fetched with retries, decoded and signature-verified before
 * anything else from the source is read. The minimum version, English notes and pin are then
 * fetched as optional extras, and a failure to fetch any of them counts as absent. decide turns
 * pin, minimum and version comparison into Available, Forced and IsRollback. Every request goes
 * through env.client and every wait through env.clock.
 */
#include "updatecheck.h"

#include <fmt/format.h>

#include <chrono>

#include "common/json.h"
#include "common/text.h"
#include "service.h"
#include "store.h"
#include "version.h"

namespace vpn {
namespace {

// With a 900 ms step, the waits after successive failed attempts are 0.9, 1.8, 2.7 and 3.6 s.
constexpr int kManifestAttempts = 4;
constexpr std::chrono::milliseconds kManifestBackoffStep{900};
// The decoded length a key text must have; standard base64 for 32 bytes is 44 characters.
constexpr std::size_t kKeySize = 32;

const char* const kSignatureRefused = "更新清单签名校验失败(拒绝安装)";

Result<http::Reply> getText(const UpdateEnv& env, const std::string& url) {
    return env.client->send(service::getRequest(url, service::kUpdateTextTimeout));
}

// True only when the text decodes as standard base64 and yields exactly kKeySize bytes.
bool isKey(const std::string& keyText) {
    auto bytes = text::base64Decode(keyText, text::B64::std);
    return bytes && bytes->size() == kKeySize;
}

// The operator's key for a login-backed node, fetched over the verified
// connection of every service call; only a real key is pinned, since a pinned
// text that is no key would refuse every later manifest.
std::string fetchAndPinKey(const std::string& base, const UpdateEnv& env) {
    // A transport failure, a non-200 status or a body that is not a key returns empty, and
    // otaCheck then refuses the manifest.
    auto reply = getText(env, base + "/update/pubkey");
    if (!reply || reply->status != 200) return {};
    std::string key = text::trimSpace(reply->body);
    if (!isKey(key)) return {};
    (void)setUpdatePub(key);  // unpinned, the key still serves this check
    return key;
}

Result<std::string> fetchManifestText(const std::string& base, const UpdateEnv& env) {
    // Holds the most recent attempt's failure: either the transport error or a non-200 status.
    Error last("HTTP 非 200");
    for (int attempt = 1; attempt <= kManifestAttempts; ++attempt) {
        auto reply = getText(env, base + "/update/manifest.json");
        if (reply && reply->status == 200) return std::move(reply->body);
        last = reply ? Error("HTTP 非 200") : reply.error();
        env.clock->sleepFor(kManifestBackoffStep * attempt);
    }
    return wrap("连不上更新源", last);
}

// A minimum version above the running one forces the update.
bool belowMinimum(const std::string& base, const UpdateEnv& env) {
    // The reply's status is not checked; a trimmed body that is empty, or a transport failure,
    // means not forced.
    auto reply = getText(env, base + "/update/min_version");
    if (!reply) return false;
    const std::string min = text::trimSpace(reply->body);
    return !min.empty() && verGreater(min, env.currentVersion);
}

// English notes count only when written for this very manifest version.
std::string englishNotes(const std::string& base, const Manifest& m, const UpdateEnv& env) {
    auto reply = getText(env, base + "/update/notes_en.json");
    if (!reply) return {};
    // An unparsable document, a missing field or a version other than the manifest's all yield
    // empty notes.
    auto doc = json::parse(reply->body);
    if (!doc) return {};
    std::string version;
    std::string notes;
    json::Reader r(*doc, "notesEN");
    r.field("version", version);
    r.field("notes_en", notes);
    if (r.firstError() || version != m.Version) return {};
    return notes;
}

// With the current version at 1.4.0 and both pin and manifest at 1.3.0 with a file, the result is
// Available, Forced and IsRollback. A pin equal to the current version makes nothing available.
// Without a matching pin, Forced follows the minimum version alone, even when Available is false.
void decide(updateInfo& info, const std::string& pin, bool minGreater, const UpdateEnv& env) {
    const bool hasFile = !info.Asset.File.empty();
    if (!pin.empty() && pin == info.Version) {
        // A pinned version is installed even when older: a roll-back.
        info.Available = info.Forced = pin != env.currentVersion && hasFile;
        info.IsRollback = verGreater(env.currentVersion, pin);
        return;
    }
    info.Available = verGreater(info.Version, env.currentVersion) && hasFile;
    info.Forced = minGreater;
    info.IsRollback = false;
}

}  // namespace

const char* const kUpdateAgreementZH =
    "《Velmora-VPN 用户协议与更新须知》\n"
    "\n"
    "1. 更新将关闭客户端，静默安装新版本后自动重启，期间 VPN 连接会短暂中断。\n"
    "2. 更新包经过 Ed25519 签名校验，请在网络稳定时进行更新。\n"
    "3. 请合法使用本软件，因违法使用产生的一切后果由用户自行承担。\n"
    "4. 本软件按“现状”提供，不保证更新始终可用。\n"
    "\n"
    "点击“同意并更新”即表示您已阅读并接受上述条款。";

const char* const kUpdateAgreementEN =
    "Velmora-VPN User Agreement & Update Notice\n"
    "\n"
    "1. Updating closes the client, installs the new version silently and restarts it; the VPN connection is "
    "briefly interrupted.\n"
    "2. The update package is verified with an Ed25519 signature; please update on a stable network.\n"
    "3. You must use the software lawfully and bear the consequences of any unlawful use.\n"
    "4. The software is provided as is, without a guarantee that updates are always available.\n"
    "\n"
    "Pressing \"Update now\" means you have read and accepted these terms.";

// The port comes from statusPort applied to the profile's UpdatePort.
Result<std::string> updateBaseURL(const Store& store) {
    auto entry = activeEntry(store);
    if (!entry) return Error("未选择节点");
    const Profile& p = entry->profile;
    return service::serviceURL(p.Server, service::statusPort(p.UpdatePort), "");
}

// The entry's own key is consulted only for a login-backed entry. For any other entry the lookup
// stops at the store's pinned key and makes no network request.
std::string updatePubKey(const std::string& base, const Store& store, const UpdateEnv& env) {
    if (!env.embeddedKey.empty()) return env.embeddedKey;
    const auto entry = activeEntry(store);
    const bool loginBacked = entry && entry->loginBacked();
    if (loginBacked && !entry->profile.UpdatePub.empty()) return entry->profile.UpdatePub;
    if (!store.UpdatePub.empty()) return store.UpdatePub;
    if (!loginBacked) return {};
    return fetchAndPinKey(base, env);
}

// The reply's status is ignored, so any reply body, trimmed, becomes the pin.
std::string fetchPin(const std::string& base, const UpdateEnv& env) {
    auto reply = getText(env, base + "/update/pin");
    if (!reply) return {};
    return text::trimSpace(reply->body);
}

Result<updateInfo> otaCheck(const UpdateEnv& env) {
    // One reading of the store: the source and its key come from the same node.
    const Store store = loadStore();
    auto base = updateBaseURL(store);
    if (!base) return base.error();
    auto body = fetchManifestText(*base, env);
    if (!body) return body.error();
    auto manifest = decodeManifest(*body);
    if (!manifest) return wrap("解析清单失败", manifest.error());
    const std::string key = updatePubKey(*base, store, env);
    // An empty key is refused just like a bad signature, and nothing further is fetched from the
    // source until this passes.
    if (key.empty() || !verifyManifest(key, *manifest)) return Error(kSignatureRefused);

    const bool minGreater = belowMinimum(*base, env);
    updateInfo info;
    info.Version = manifest->Version;
    info.Notes = manifest->Notes;
    info.Asset = manifest->Client;
    info.BaseURL = *base;
    info.NotesEN = englishNotes(*base, *manifest, env);
    // The pin is fetched last and only affects the flags decide sets.
    decide(info, fetchPin(*base, env), minGreater, env);
    return info;
}

UiReply handleUpdateCheck(const UpdateEnv& env) {
    auto info = otaCheck(env);
    // A failed check still replies with status 200; the page tells failure apart by the error
    // field.
    if (!info) return jsonReply(json::Sorted{{"available", false}, {"error", info.error().text}});
    return jsonReply(json::Sorted{{"available", info->Available},
                                  {"version", info->Version},
                                  {"notes", info->Notes},
                                  {"notes_en", info->NotesEN},
                                  {"forced", info->Forced},
                                  {"isRollback", info->IsRollback},
                                  {"size", info->Asset.Size},
                                  {"agreement", kUpdateAgreementZH},
                                  {"agreement_en", kUpdateAgreementEN}});
}

}  // namespace vpn
