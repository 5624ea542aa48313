/*
 * Checks the tray menu that trayItemsFor builds from a TrayState and a set of TrayActions: the
 * labels in both languages, the one row that can be greyed out, the check marks, the action each
 * row runs, and the prefix of the tooltip. The rows helper reduces each item to its label and
 * disabled flag, and the state helper fills a TrayState from positional flags, so each case is one
 * line.
 */
#include "trayitems.h"

#include <gtest/gtest.h>

using namespace vpn;

namespace {

struct Row {
    std::string label;
    bool disabled;
};

std::vector<Row> rows(const TrayState& s) {
    std::vector<Row> out;
    // Passes empty actions because only the labels and disabled flags are compared here.
    for (const auto& item : trayItemsFor(s, {})) out.push_back({item.Label, item.Disabled});
    return out;
}

TrayState state(bool english, bool connected, bool reconnecting, std::optional<std::string> account,
                bool widget = false, bool startup = false) {
    TrayState s;
    s.english = english;
    s.connected = connected;
    s.reconnecting = reconnecting;
    s.account = std::move(account);
    s.widgetOn = widget;
    s.startupOn = startup;
    return s;
}

// Separators show as empty labels at indices 1, 6 and 9, and the layout is the same in both
// languages.
TEST(TrayItems, ElevenRowsWithSeparatorsInBothLanguages) {
    const std::vector<std::string> zh = {"显示主面板",     "",         "连接", "账号：未登录",    "统计", "服务器", "",
                                         "桌面速度悬浮窗", "开机自启", "",     "退出（断开连接）"};
    const std::vector<std::string> en = {"Show main panel",
                                         "",
                                         "Connect",
                                         "Account: not signed in",
                                         "Stats",
                                         "Servers",
                                         "",
                                         "Desktop speed widget",
                                         "Launch at startup",
                                         "",
                                         "Quit (disconnect)"};
    for (bool english : {false, true}) {
        const auto got = rows(state(english, false, false, std::nullopt));
        const auto& want = english ? en : zh;
        ASSERT_EQ(got.size(), 11u);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].label, want[i]) << i;
    }
}

// Connected wins over reconnecting for both the connect row and the account row. The connect row
// is greyed only when there is no account and nothing is connected or reconnecting, and every
// other row stays enabled in all cases.
TEST(TrayItems, ConnectionAndAccountRowsByState) {
    struct Case {
        const char* name;
        TrayState s;
        const char* row3;
        bool row3Disabled;
        const char* row4;
    } cases[] = {
        {"connected, English", state(true, true, false, "alice"), "Disconnect", false, "Account: alice (connected)"},
        {"connected, Chinese", state(false, true, false, "alice"), "断开连接", false, "账号：alice（已连接）"},
        {"connected and reconnecting: connected wins", state(true, true, true, "bob"), "Disconnect", false,
         "Account: bob (connected)"},
        {"reconnecting, English", state(true, false, true, "bob"), "Disconnect (reconnecting)", false,
         "Account: bob (reconnecting)"},
        {"reconnecting, Chinese", state(false, false, true, "bob"), "断开连接（重连中）", false, "账号：bob（重连中）"},
        {"idle with account, English", state(true, false, false, "carol"), "Connect", false,
         "Account: carol (offline)"},
        {"idle with account, Chinese", state(false, false, false, "carol"), "连接", false, "账号：carol（未连接）"},
        {"no account, idle: greyed", state(true, false, false, std::nullopt), "Connect", true,
         "Account: not signed in"},
        {"no account, reconnecting: enabled", state(false, false, true, std::nullopt), "断开连接（重连中）", false,
         "账号：未登录"},
        {"no account, connected: enabled", state(true, true, false, std::nullopt), "Disconnect", false,
         "Account: not signed in"},
    };
    for (const auto& c : cases) {
        const auto got = rows(c.s);
        EXPECT_EQ(got[2].label, c.row3) << c.name;
        EXPECT_EQ(got[2].disabled, c.row3Disabled) << c.name;
        EXPECT_EQ(got[3].label, c.row4) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (i != 2) {
                EXPECT_FALSE(got[i].disabled) << c.name << " row " << i + 1;
            }
        }
    }
}

// Each flag adds a check-mark prefix to its own row only.
TEST(TrayItems, CheckMarksForWidgetAndStartup) {
    auto got = rows(state(false, false, false, std::nullopt, true, false));
    EXPECT_EQ(got[7].label, "✓ 桌面速度悬浮窗");
    EXPECT_EQ(got[8].label, "开机自启");
    got = rows(state(true, false, false, std::nullopt, false, true));
    EXPECT_EQ(got[7].label, "Desktop speed widget");
    EXPECT_EQ(got[8].label, "✓ Launch at startup");
}

// Clicking every non-separator row in order shows the sequence of actions. The account, stats and
// servers rows all go through showPage with their page name.
TEST(TrayItems, RowsRunTheirActions) {
    std::vector<std::string> calls;
    TrayActions a;
    a.showMain = [&] { calls.push_back("show"); };
    a.showPage = [&](const std::string& p) { calls.push_back("page:" + p); };
    a.toggleConnect = [&] { calls.push_back("connect"); };
    a.toggleWidget = [&] { calls.push_back("widget"); };
    a.toggleStartup = [&] { calls.push_back("startup"); };
    a.quit = [&] { calls.push_back("quit"); };
    const auto items = trayItemsFor(state(true, false, false, "u"), a);
    for (const auto& item : items) {
        if (item.separator()) {
            EXPECT_FALSE(item.OnClick) << "separators have no action";
        } else {
            item.OnClick();
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "connect", "page:account", "page:stats", "page:servers",
                                               "widget", "startup", "quit"}));
}

// rfind with a start position of 0 only matches at the very beginning, so this checks that the
// tooltip starts with the product name and a major version of 1.
TEST(TrayItems, TooltipNamesTheVersion) { EXPECT_EQ(trayTooltip().rfind("Velmora-VPN 1.", 0), 0u); }

}  // namespace
