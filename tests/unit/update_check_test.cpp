/*
 * Tests otaCheck, handleUpdateCheck and the two agreement texts. otaCheck reads the manifest from
 * the active node, verifies its signature, and then reads the pin, min_version and English notes
 * files to decide availability, forcing and rollback. UpdateSource serves signed manifests and
 * side files from a loopback address. selectLoginNode and selectImportedNode put an active node
 * into the store, with or without a key. Manifest fetch retries are measured through FakeClock's
 * ownerSleeps. The key-source tests fix the trust order: the build's key first, then a
 * login-backed profile's key, then the key pinned in the store. A key is fetched and pinned only
 * for a login-backed node that has none.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/text.h"
#include "store.h"
#include "support/fake_clock.h"
#include "support/scratch.h"
#include "support/scripted_http.h"
#include "support/update_source.h"
#include "updatecheck.h"

using namespace vpn;
using namespace vpn::test;
using namespace std::chrono_literals;

namespace {

class UpdateCheck : public ::testing::Test {
protected:
    UpdateEnv env() { return rig.env(); }

    ScratchDataDir data;
    UpdateSource src{"127.0.0.61"};
    UpdateRig rig;
    FakeClock& clock = rig.clock;
    otaProgress& progress = rig.progress;
};

// The single refusal text expected for every signature failure, whether the cause is a tampered
// manifest, an untrusted key or no key at all.
const char* const kRefused = "更新清单签名校验失败(拒绝安装)";

// The public key of a separate TestSigner, used wherever the tests need a key that src's manifests
// must not verify under.
std::string otherKey() { return TestSigner().publicKeyText(); }

}  // namespace

// The node's key comes with the login, so no key fetch is needed.
TEST_F(UpdateCheck, FindsANewerSignedVersionFromTheActiveNode) {
    selectLoginNode(src.service, src.signer.publicKeyText());
    src.publish("1.2.0", "setup.exe", "installer bytes", "新功能");
    auto info = otaCheck(env());
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_TRUE(info->Available);
    EXPECT_FALSE(info->Forced);
    EXPECT_FALSE(info->IsRollback);
    EXPECT_EQ(info->Version, "1.2.0");
    EXPECT_EQ(info->Notes, "新功能");
    EXPECT_EQ(info->Asset.File, "setup.exe");
    // 15 is the length of "installer bytes". The check succeeds on the first attempt, so no pause
    // is recorded.
    EXPECT_EQ(info->Asset.Size, 15);
    EXPECT_EQ(info->BaseURL, "https://127.0.0.61:" + std::to_string(src.service.port()));
    EXPECT_TRUE(clock.ownerSleeps().empty());
}

TEST_F(UpdateCheck, VersionPinAndMinimumRules) {
    struct Case {
        const char* name;
        const char* manifest;
        const char* pin;         // nullptr: no pin file
        const char* minVersion;  // nullptr: no min_version file
        bool withFile;
        bool available, forced, rollback;
    } cases[] = {
        {"newer", "1.2.0", nullptr, nullptr, true, true, false, false},
        {"older", "1.1.100", nullptr, nullptr, true, false, false, false},
        {"same", "1.1.148", nullptr, nullptr, true, false, false, false},
        {"newer but no file", "1.2.0", nullptr, nullptr, false, false, false, false},
        {"minimum above, manifest not newer", "1.1.148", nullptr, "1.2.0", true, false, true, false},
        {"minimum above, manifest newer", "1.2.0", nullptr, " 1.1.149\n", true, true, true, false},
        {"minimum equal", "1.2.0", nullptr, "1.1.148", true, true, false, false},
        {"pin equals an older manifest", "1.1.100", "1.1.100\n", nullptr, true, true, true, true},
        {"pin equals manifest and current", "1.1.148", "1.1.148", "9.0.0", true, false, false, false},
        {"pin equals a newer manifest", "1.2.0", "1.2.0", nullptr, true, true, true, false},
        {"pin names another version", "1.2.0", "1.1.100", "1.1.0", true, true, false, false},
        {"pin with a v is another text", "1.1.100", "v1.1.100", nullptr, true, false, false, false},
        {"pin on an older manifest without file", "1.1.100", "1.1.100", nullptr, false, false, false, true},
    };
    // The rows treat 1.1.148 as the running version, as the "same" row shows. An update is
    // available only when the manifest is newer or pinned and names a file. A min_version above
    // the running version forces the update even when nothing is available. A pin equal to the
    // manifest forces it, and marks a rollback when older. A pin naming another version is
    // ignored, and "v1.1.100" counts as different text. Whitespace around pin and min_version is
    // trimmed. A pin equal to both the manifest and the running version overrides even a 9.0.0
    // minimum.
    selectLoginNode(src.service, src.signer.publicKeyText());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        src.publish(c.manifest, c.withFile ? "setup.exe" : "", "x");
        // Missing pin and min_version files are served as 404s.
        src.setText("pin", c.pin ? 200 : 404, c.pin ? c.pin : "404 page not found\n");
        src.setText("min_version", c.minVersion ? 200 : 404, c.minVersion ? c.minVersion : "");
        auto info = otaCheck(env());
        ASSERT_TRUE(info) << info.error().text;
        EXPECT_EQ(info->Available, c.available);
        EXPECT_EQ(info->Forced, c.forced);
        EXPECT_EQ(info->IsRollback, c.rollback);
    }
}

TEST_F(UpdateCheck, MinimumCountsWhateverTheReplyStatus) {
    selectLoginNode(src.service, src.signer.publicKeyText());
    src.publish("1.1.148", "setup.exe", "x");
    // A minimum read from a 500 reply still forces the update, because the status is not consulted
    // for this file.
    src.setText("min_version", 500, "2.0.0");
    auto info = otaCheck(env());
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_TRUE(info->Forced);
    EXPECT_FALSE(info->Available);
}

TEST_F(UpdateCheck, EnglishNotesOnlyForTheSameVersion) {
    struct Case {
        const char* body;
        const char* want;
    } cases[] = {
        {R"({"version":"1.2.0","notes_en":"Fixes"})", "Fixes"},
        {R"({"version":"1.1.0","notes_en":"Old fixes"})", ""},
        {R"({"version":"v1.2.0","notes_en":"Fixes"})", ""},
        {R"({"version":"1.2.0","notes_en":5})", ""},
        {"not json", ""},
    };
    selectLoginNode(src.service, src.signer.publicKeyText());
    src.publish("1.2.0", "setup.exe", "x");
    // English notes are taken only from valid JSON whose version string equals the manifest's
    // exactly and whose notes_en is a string.
    for (const auto& c : cases) {
        src.setText("notes_en.json", 200, c.body);
        auto info = otaCheck(env());
        ASSERT_TRUE(info) << info.error().text;
        EXPECT_EQ(info->NotesEN, c.want) << c.body;
    }
}

TEST_F(UpdateCheck, ManifestGetsFourAttemptsWithGrowingPauses) {
    selectLoginNode(src.service, src.signer.publicKeyText());
    const Manifest m = src.publish("1.2.0", "setup.exe", "x");
    // Three 503s and then success give four requests. The pauses grow by 900 ms per attempt: 900,
    // 1800, 2700.
    for (int i = 0; i < 3; ++i) src.service.replyOnce("GET", "/update/manifest.json", ScriptedReply(503, "busy"));
    auto info = otaCheck(env());
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ(src.requestsTo("/update/manifest.json"), 4);
    EXPECT_EQ(clock.ownerSleeps(), (std::vector<task::Duration>{900ms, 1800ms, 2700ms}));
}

TEST_F(UpdateCheck, FourFailedAttemptsNameTheLastFailure) {
    selectLoginNode(src.service, src.signer.publicKeyText());
    src.service.reply("GET", "/update/manifest.json", ScriptedReply(404, "no"));
    auto info = otaCheck(env());
    ASSERT_FALSE(info);
    // After four failures, the fourth pause of 3600 ms is still recorded, and the error text
    // prefixes the last failure's text.
    EXPECT_EQ(info.error().text, "连不上更新源: HTTP 非 200");
    EXPECT_EQ(clock.ownerSleeps(), (std::vector<task::Duration>{900ms, 1800ms, 2700ms, 3600ms}));

    ScriptedHttpClient down([](const http::Request&) -> Result<http::Reply> {
        return Error("GET https://x/update/manifest.json: connection refused", ErrorKind::transport);
    });
    UpdateEnv e = env();
    e.client = &down;
    auto offline = otaCheck(e);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().text, "连不上更新源: GET https://x/update/manifest.json: connection refused");
    // A transport error is retried the same way and its own text is carried into the message.
    EXPECT_EQ(down.sent().size(), 4u);
}

TEST_F(UpdateCheck, NoNodeAndUnreadableManifests) {
    auto none = otaCheck(env());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "未选择节点");

    selectLoginNode(src.service, src.signer.publicKeyText());
    src.service.reply("GET", "/update/manifest.json", ScriptedReply(200, R"({"version":1})"));
    auto typed = otaCheck(env());
    ASSERT_FALSE(typed);
    // A type mismatch in the manifest surfaces as a parse error naming the field.
    EXPECT_EQ(typed.error().text,
              "解析清单失败: json: cannot unmarshal number 1 into field Manifest.version of type string");
}

TEST_F(UpdateCheck, ATamperedManifestIsRefusedAndNothingElseFetched) {
    selectLoginNode(src.service, src.signer.publicKeyText());
    Manifest m = src.publish("1.2.0", "setup.exe", "x", "原始说明");
    m.Notes = "原始说明!";
    // The notes change but the signature is kept, so verification fails. None of the side files
    // may be requested after that.
    src.publishManifest(m);
    auto info = otaCheck(env());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text, kRefused);
    for (const char* side : {"/update/min_version", "/update/notes_en.json", "/update/pin", "/update/pubkey"}) {
        EXPECT_EQ(src.requestsTo(side), 0) << side;
    }
}

// ---- where the key comes from ----

TEST_F(UpdateCheck, AnImportedLinksKeyIsNeverTrustedNorIsAKeyFetchedForIt) {
    // An imported node's own key is not trusted and no key is fetched for it, so the check is
    // refused and nothing is pinned.
    selectImportedNode(src.service, src.signer.publicKeyText());
    src.publish("1.2.0", "setup.exe", "x");
    src.setText("pubkey", 200, src.signer.publicKeyText());
    auto info = otaCheck(env());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text, kRefused);
    EXPECT_EQ(src.requestsTo("/update/pubkey"), 0);
    EXPECT_EQ(loadStore().UpdatePub, "");
}

TEST_F(UpdateCheck, ALinkNamingAnAccountsNodeDoesNotBringItsKey) {
    selectLoginNode(src.service, src.signer.publicKeyText());
    Profile link = activeEntry()->profile;
    link.Name = "from a link";
    link.UpdatePub = otherKey();
    // Saving a link over a login-backed node keeps the entry login-backed. The name comes from the
    // link, but the update key stays the login's.
    ASSERT_TRUE(saveProfile(link));
    const auto entry = activeEntry();
    ASSERT_TRUE(entry && entry->loginBacked());
    EXPECT_EQ(entry->profile.Name, "from a link");
    EXPECT_EQ(entry->profile.UpdatePub, src.signer.publicKeyText());
    src.publish("1.2.0", "setup.exe", "x");
    EXPECT_TRUE(otaCheck(env()));
}

TEST_F(UpdateCheck, ALoginBackedNodeFetchesAndPinsTheKeyOnce) {
    // No key comes with this login, so the first check fetches /update/pubkey, trims the
    // surrounding spaces and newline, and pins the key in the store.
    selectLoginNode(src.service);
    src.publish("1.2.0", "setup.exe", "x");
    src.setText("pubkey", 200, "  " + src.signer.publicKeyText() + "\n");
    auto first = otaCheck(env());
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(loadStore().UpdatePub, src.signer.publicKeyText());
    auto second = otaCheck(env());
    ASSERT_TRUE(second) << second.error().text;
    // The second check uses the pinned key, so the key was fetched exactly once.
    EXPECT_EQ(src.requestsTo("/update/pubkey"), 1);

    // From now on the pinned key decides, whatever the source says.
    src.setText("pubkey", 200, otherKey());
    TestSigner impostor;
    // A manifest signed by another signer is refused, and the pinned key is left unchanged.
    src.publishManifest(impostor.signedCopy(Manifest{"1.3.0", "", {"setup.exe", "", 0}, {}, ""}));
    auto third = otaCheck(env());
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().text, kRefused);
    EXPECT_EQ(loadStore().UpdatePub, src.signer.publicKeyText());
}

TEST_F(UpdateCheck, AFetchedTextThatIsNoKeyIsNotPinned) {
    struct Case {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"31 bytes", 200, text::base64Encode(src.signer.publicKey().substr(0, 31), text::B64::std)},
        {"33 bytes", 200, text::base64Encode(src.signer.publicKey() + "x", text::B64::std)},
        {"not base64", 200, "-----BEGIN PUBLIC KEY-----"},
        {"empty", 200, "\n"},
        {"a key with a failure status", 404, src.signer.publicKeyText()},
    };
    // Each text is one byte short or long of the signer's raw key, not base64, empty, or served
    // with a failure status. Every one is refused and nothing is pinned.
    selectLoginNode(src.service);
    src.publish("1.2.0", "setup.exe", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        src.setText("pubkey", c.status, c.body);
        auto info = otaCheck(env());
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().text, kRefused);
        EXPECT_EQ(loadStore().UpdatePub, "");
    }
}

TEST_F(UpdateCheck, TrustedKeysComeInOrderBuildProfilePinned) {
    src.publish("1.2.0", "setup.exe", "x");
    src.setText("pubkey", 200, src.signer.publicKeyText());

    // The key the operator delivered with the sign-in wins over a pinned one.
    selectLoginNode(src.service, src.signer.publicKeyText());
    // The pinned key is wrong, but the login's key matches, so the profile key outranks the pinned
    // one.
    Store s = loadStore();
    s.UpdatePub = otherKey();
    ASSERT_TRUE(saveStore(s));
    EXPECT_TRUE(otaCheck(env()));

    // A pinned key serves an imported node too.
    ScratchDataDir fresh;
    // On an imported node whose own key is otherKey, the correct pinned key is what lets the check
    // pass.
    selectImportedNode(src.service, otherKey());
    Store pinned = loadStore();
    pinned.UpdatePub = src.signer.publicKeyText();
    ASSERT_TRUE(saveStore(pinned));
    EXPECT_TRUE(otaCheck(env()));

    // The build's key comes before everything else.
    pinned.UpdatePub = otherKey();
    ASSERT_TRUE(saveStore(pinned));
    UpdateEnv e = env();
    // The build's key passes even with a wrong pinned key. The same env without it fails. No stage
    // ever fetches a key, because each node is imported or already has one.
    e.embeddedKey = src.signer.publicKeyText();
    EXPECT_TRUE(otaCheck(e));
    EXPECT_FALSE(otaCheck(env()));
    EXPECT_EQ(src.requestsTo("/update/pubkey"), 0);
}

// ---- the route ----

TEST_F(UpdateCheck, RouteAnswersTheCheckWithTheAgreements) {
    selectLoginNode(src.service, src.signer.publicKeyText());
    src.publish("1.2.0", "setup.exe", std::string(2048, 'x'), "修复<若干>问题");
    src.setText("notes_en.json", 200, R"({"version":"1.2.0","notes_en":"Fixes & more"})");
    const UiReply r = handleUpdateCheck(env());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/json");
    ASSERT_TRUE(r.body.ends_with("}\n"));
    EXPECT_NE(r.body.find(R"("notes":"修复\u003c若干\u003e问题","notes_en":"Fixes \u0026 more")"), std::string::npos)
        << r.body;
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc->items()) keys.push_back(k);
    // Keys come out sorted. size is the asset's byte count (2048) and the agreement texts are
    // included verbatim.
    EXPECT_EQ(keys, (std::vector<std::string>{"agreement", "agreement_en", "available", "forced", "isRollback", "notes",
                                              "notes_en", "size", "version"}));
    EXPECT_EQ((*doc)["available"], true);
    EXPECT_EQ((*doc)["forced"], false);
    EXPECT_EQ((*doc)["isRollback"], false);
    EXPECT_EQ((*doc)["size"], 2048);
    EXPECT_EQ((*doc)["version"], "1.2.0");
    EXPECT_EQ((*doc)["agreement"], kUpdateAgreementZH);
    EXPECT_EQ((*doc)["agreement_en"], kUpdateAgreementEN);
}

TEST_F(UpdateCheck, RouteReportsAFailedCheckInsideA200) {
    const UiReply r = handleUpdateCheck(env());
    // A failed check still answers 200, with available false and the error text.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"available\":false,\"error\":\"未选择节点\"}\n");
}

TEST(UpdateAgreement, TitleFourPointsAndTheButtonInBothLanguages) {
    const std::string zh = kUpdateAgreementZH;
    const std::string en = kUpdateAgreementEN;
    // Each text opens with its title, a blank line and point 1, contains points 2 to 4 but no
    // point 5, and mentions Ed25519.
    EXPECT_TRUE(zh.starts_with("《Velmora-VPN 用户协议与更新须知》\n\n1. "));
    EXPECT_TRUE(en.starts_with("Velmora-VPN User Agreement & Update Notice\n\n1. "));
    for (const std::string* t : {&zh, &en}) {
        for (const char* point : {"\n2. ", "\n3. ", "\n4. "}) EXPECT_NE(t->find(point), std::string::npos) << point;
        EXPECT_EQ(t->find("\n5. "), std::string::npos);
        EXPECT_NE(t->find("Ed25519"), std::string::npos);
    }
    // rfind('\n') isolates the last line, which must name the confirm button.
    EXPECT_NE(zh.substr(zh.rfind('\n')).find("“同意并更新”"), std::string::npos);
    EXPECT_NE(en.substr(en.rfind('\n')).find("\"Update now\""), std::string::npos);
}
