// The desktop client as a process on the virtual display: what its start
// shows for an empty store, a saved login and a display that is missing.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "display_env.h"
#include "platform/process.h"
#include "store.h"
#include "support/childguard.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/profiles.h"
#include "support/run.h"
#include "support/scratch.h"
#include "support/xvfb.h"

using namespace vpn;
using test::checkableProfile;
using namespace std::chrono_literals;

namespace {

// Position and size of one window, filled by windowOf from xdotool's geometry report.
struct Geometry {
    int x = -1, y = -1, w = 0, h = 0;
};

// Each test starts the desktop client binary as a child process with its output sent to a file in
// a scratch data dir. It then watches that file, the client's windows on the test display and the
// page's poll counter. scratch is declared before outPath because members initialise in
// declaration order and outPath is built from scratch.root().
class ClientStart : public ::testing::Test {
protected:
    // Every test of this fixture is skipped when the shared virtual display did not start.
    void SetUp() override { REQUIRE_DISPLAY(); }

    // Truncates the output file with owner-only permissions and runs the client with its output
    // written there. The OutputFile stays alive in `out` because the Command holds only a raw
    // pointer to it. dieWithParent ties the client's life to the test process.
    void startClient() {
        auto file = platform::OutputFile::createTruncated(outPath, 0600);
        ASSERT_TRUE(file.ok());
        out = std::make_unique<platform::OutputFile>(std::move(*file));
        platform::Command cmd;
        cmd.args = {DESKTOP_CLIENT_BIN};
        cmd.output = platform::Output::file;
        cmd.file = out.get();
        cmd.dieWithParent = true;
        auto started = platform::start(cmd);
        ASSERT_TRUE(started.ok()) << started.error().text;
        client = std::move(*started);
        guard.add(client.get());
    }

    // Re-reads the whole file on each call, so the text grows as the client writes.
    std::string output() { return test::readFile(outPath); }

    // Looks for the text followed by a newline, so it must end a line, and polls until the limit,
    // which is 15 s unless given.
    bool waitForOutput(const std::string& line, std::chrono::milliseconds limit = 15s) {
        return test::eventually([&] { return output().find(line + "\n") != std::string::npos; }, limit);
    }

    // The geometry of this client's window whose title starts with `title`.
    // Without a tray host the tray shows its icon in a small window of the
    // same title as the main window; windows that small are skipped.
    std::optional<Geometry> windowOf(const std::string& title) {
        // Lists the visible windows of the client's process, one id per line.
        const std::string ids = test::runOnDisplay(
            test::testDisplay(), {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(client->pid())});
        std::istringstream lines(ids);
        for (std::string id; std::getline(lines, id);) {
            if (id.empty()) continue;
            const std::string name = test::runOnDisplay(test::testDisplay(), {"xdotool", "getwindowname", id});
            // rfind with position 0 is a prefix test: only names that start with title pass.
            if (name.rfind(title, 0) != 0) continue;
            const std::string info = test::runOnDisplay(test::testDisplay(), {"xdotool", "getwindowgeometry", id});
            std::smatch m;
            // Takes the position and then the size out of the report; a window whose report does
            // not match is passed over.
            if (!std::regex_search(info, m, std::regex(R"(Position: (-?\d+),(-?\d+)[\s\S]*Geometry: (\d+)x(\d+))"))) {
                continue;
            }
            const Geometry g{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
            if (g.w >= 100) return g;
        }
        return std::nullopt;
    }

    // Calls windowOf every 100 ms until the steady-clock deadline, 45 s unless given, so changes
    // to the wall clock cannot shorten the wait.
    std::optional<Geometry> waitForWindow(const std::string& title, std::chrono::milliseconds limit = 45s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (auto g = windowOf(title)) return g;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Finds the first "port N" in the client's output and asks that loopback port for /test/polls,
    // whose body is a count. It returns -1 until a port is printed or when the request fails, so a
    // waiting caller simply polls again.
    int polls() {
        std::smatch m;
        const std::string o = output();
        if (!std::regex_search(o, m, std::regex(R"(port (\d+))"))) return -1;
        httplib::Client c("127.0.0.1", std::stoi(m[1]));
        auto res = c.Get("/test/polls");
        return res ? std::stoi(res->body) : -1;
    }

    // Writes a store with one selected server through saveStore before the client starts, so the
    // client finds this login at start. autoConnect is kept inverted as NoAutoConnect.
    void saveLogin(bool autoConnect, bool widgetOn) {
        Store st;
        st.serversNull = false;
        SavedServer e;
        e.ID = "a1";
        e.Username = "alice";
        e.ServerAddr = "127.0.0.1:1";  // the account service cannot be reached: the connect goes ahead
        e.profile = checkableProfile();
        st.Servers.push_back(e);
        st.Selected = "a1";
        st.NoAutoConnect = !autoConnect;
        st.WidgetOn = widgetOn;
        ASSERT_TRUE(saveStore(st).ok());
    }

    test::ScratchDataDir scratch;
    std::string outPath = scratch.root() + "/client.out";
    std::unique_ptr<platform::OutputFile> out;
    std::unique_ptr<platform::Process> client;
    test::ChildGuard guard;
};

TEST_F(ClientStart, EmptyStoreOpensTheWindowCentredAndThePagePolls) {
    startClient();
    const auto g = waitForWindow("Velmora-VPN ");
    ASSERT_TRUE(g.has_value()) << output();
    // 1280 x 720: min(1152, 940) wide, two thirds high, centred.
    EXPECT_EQ(g->w, 940);
    EXPECT_EQ(g->h, 480);
    // Centring on 1280 x 720: x = (1280 - 940) / 2 = 170 and y = (720 - 480) / 2 = 120.
    EXPECT_EQ(g->x, 170);
    EXPECT_EQ(g->y, 120);
    // Two polls, not one, show that the page's timer runs and not only its first fetch.
    EXPECT_TRUE(test::eventually([&] { return polls() >= 2; }, 45s)) << "the page loaded and polls its state";
    // An empty store must not take the auto-connect path.
    EXPECT_EQ(output().find("auto-connect"), std::string::npos);
    test::screenshot(test::testDisplay(), test::shotPath("client-first-start.png"));
}

TEST_F(ClientStart, SavedLoginWithAutoConnectStaysWindowlessConnectsAndShowsTheWidget) {
    test::ScopedEnv engine("TUNLET_SINGBOX", FAKE_SINGBOX_BIN);
    saveLogin(true, true);
    startClient();
    // The auto-connect line must appear first; "connected" then gets its own 30 s limit.
    ASSERT_TRUE(waitForOutput("auto-connect")) << output();
    EXPECT_TRUE(waitForOutput("connected", 30s)) << "the silent connect brings the stand-in engine up\n" << output();
    const auto widget = waitForWindow("Velmora 涡轮仪表盘");
    ASSERT_TRUE(widget.has_value());
    EXPECT_EQ(widget->w, 190);
    EXPECT_EQ(widget->h, 516);
    // The widget keeps 24 px from the right edge: 1280 - 190 - 24 = 1066.
    EXPECT_EQ(widget->x, 1280 - 190 - 24);
    EXPECT_EQ(widget->y, 70);
    // Waiting a second lets a main window that opens late show up before the check that there is
    // none.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(windowOf("Velmora-VPN ").has_value()) << "no main window at start";
    test::screenshot(test::testDisplay(), test::shotPath("client-autoconnect-widget.png"));
}

TEST_F(ClientStart, NoDisplayShowsTheErrorOnceAndQuits) {
    test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const auto r = test::runProgram({DESKTOP_CLIENT_BIN});
    EXPECT_EQ(r.exitCode, 0);
    const std::string text = "Tunlet - 错误: WebKitGTK 初始化失败。";
    const auto first = r.err.find(text);
    ASSERT_NE(first, std::string::npos) << r.err;
    // A second search from just past the first hit shows the message is printed once.
    EXPECT_EQ(r.err.find(text, first + 1), std::string::npos) << "shown once";
    // The quit sequence prints disconnect and then quit on stdout, in that order.
    EXPECT_NE(r.out.find("disconnect\nquit\n"), std::string::npos) << "the quit sequence ran";
}

}  // namespace

// The real client, unlike the stand-in above, checks for a display before it
// starts anything, so a session without one gets a clear error and exit 1.
TEST(ClientWithoutDisplay, SaysSoAndEndsWithAnError) {
    test::ScratchDataDir scratch;
    test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    // With both the X and the Wayland variables removed, the client can find no display of either
    // kind.
    test::ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    const auto r = test::runProgram({VPNCLIENT_BIN});
    EXPECT_EQ(r.exitCode, 1);
    // Nothing goes to stdout; the whole message is a single line on stderr.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "错误: 无法打开显示,桌面界面需要图形环境 (可用 serve 命令在浏览器中使用)\n");
}
