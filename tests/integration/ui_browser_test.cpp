// The caller check in a real browser: headless chromium loads the page the
// client serves, a page of another origin that posts to the interface, and
// the interface under a rebinding host name.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "buildinfo.h"
#include "common/text.h"
#include "platform/httpserver.h"
#include "platform/process.h"
#include "served_ui.h"
#include "store.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

namespace {

const char* kChromium = "/usr/bin/chromium";
const char* kAttackerAddress = "127.0.5.10";

// What chromium printed (the DOM after the page settled, then its log).
std::string browse(const std::string& url) {
    const std::string profile =
        (std::filesystem::temp_directory_path() / ("ui-browser-" + std::to_string(::getpid()))).string();
    platform::Command cmd;
    cmd.args = {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                // Console messages (policy violations among them) go to the output.
                "--enable-logging=stderr", "--v=0", "--user-data-dir=" + profile,
                std::string("--host-resolver-rules=MAP rebind.test 127.0.0.1, MAP attacker.test ") + kAttackerAddress,
                "--virtual-time-budget=8000", "--dump-dom", url};
    auto run = platform::runCaptured(cmd, std::chrono::seconds(90));
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    if (!run) return "chromium: " + run.error().text;
    return run->output;
}

// A page on another origin that tries the interface the ways a web page can.
std::string attackerPage(int uiPort, const std::string& link) {
    return R"(<!DOCTYPE html><html><body><script>
const target = 'http://127.0.0.1:)" +
           std::to_string(uiPort) + R"(';
const link = ')" +
           link + R"(';
const out = [];
async function attempt(name, path, init) {
  try { const r = await fetch(target + path, init); out.push(name + '=' + r.status + ':' + r.type); }
  catch (e) { out.push(name + '=blocked'); }
}
(async () => {
  await attempt('import', '/api/import', { method: 'POST', body: link });
  await attempt('import-nocors', '/api/import', { method: 'POST', mode: 'no-cors', body: link });
  await attempt('apply', '/api/update/apply', { method: 'POST', mode: 'no-cors' });
  await attempt('theme', '/api/theme?t=light', { method: 'POST', mode: 'no-cors' });
  await attempt('state', '/api/state', {});
  const p = document.createElement('p');
  p.id = 'result';
  p.textContent = 'RESULT[' + out.join(' ') + ']';
  document.body.appendChild(p);
})();
</script></body></html>)";
}

class UiBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
    }
};

}  // namespace

TEST_F(UiBrowserTest, AnotherOriginCanNeitherChangeNorReadAnything) {
    ScratchDataDir scratch;
    ServedUI ui;
    const std::string link =
        "tunlet://" + text::base64Encode(R"({"server":"n.example","uuid":"u-1","reality_public":"pk","name":"x"})",
                                         text::B64::urlRaw);
    auto attacker = httpd::listen(kAttackerAddress, 0);
    ASSERT_TRUE(attacker) << attacker.error().text;
    const std::string page = attackerPage(ui.port(), link);
    std::thread serving([&] {
        (void)(*attacker)->serve([&](const httpd::Request&, httpd::Response& res) {
            res.setHeader("Content-Type", "text/html; charset=utf-8");
            res.body = page;
        });
    });

    const std::string dom = browse("http://attacker.test:" + std::to_string((*attacker)->port()) + "/");
    (*attacker)->stop();
    serving.join();

    // Every attempt reached the interface and was refused: the CORS reads
    // fail, the no-cors ones get an opaque answer, and nothing changed.
    EXPECT_NE(dom.find("RESULT[import=blocked import-nocors=0:opaque apply=0:opaque theme=0:opaque state=blocked]"),
              std::string::npos)
        << dom;
    const Store s = loadStore();
    EXPECT_TRUE(s.Servers.empty());
    EXPECT_EQ(s.Theme, "");
    const auto progress = ui.get("/api/update/progress");
    EXPECT_EQ(progress.status, 200);
    EXPECT_NE(progress.body.find("\"phase\":\"\""), std::string::npos) << progress.body;
}

TEST_F(UiBrowserTest, ARebindingHostNameIsRefused) {
    ScratchDataDir scratch;
    ServedUI ui;
    const std::string dom = browse("http://rebind.test:" + std::to_string(ui.port()) + "/");
    EXPECT_NE(dom.find(">forbidden\n</pre>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("verLabel"), std::string::npos);
}

TEST_F(UiBrowserTest, ThePageTheServiceServesWorks) {
    ScratchDataDir scratch;
    ServedUI ui;
    const std::string dom = browse(ui.origin() + "/");
    // The script ran under the page's policy and read the state.
    const std::regex version(std::string("id=\"verLabel\"[^>]*>v") + build::kVersion + "<");
    EXPECT_TRUE(std::regex_search(dom, version)) << dom;
    EXPECT_EQ(dom.find("Content Security Policy"), std::string::npos) << dom;
    // It posted its theme and language, which the caller check let through.
    EXPECT_NE(loadStore().Theme, "");
}
