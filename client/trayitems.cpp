/*
 * Builds the tray menu rows from a snapshot of the UI state. Labels come in English or Chinese, a
 * check mark shows whether the widget and startup switches are on, and the page rows call showPage
 * with a fixed page name.
 */
#include "trayitems.h"

#include <fmt/format.h>

#include "buildinfo.h"

namespace vpn {
namespace {

const char* pick(bool english, const char* en, const char* zh) { return english ? en : zh; }

std::string marked(bool on, const std::string& label) { return on ? "✓ " + label : label; }

std::string connectionLabel(const TrayState& s) {
    if (s.connected) return pick(s.english, "Disconnect", "断开连接");
    if (s.reconnecting) return pick(s.english, "Disconnect (reconnecting)", "断开连接（重连中）");
    return pick(s.english, "Connect", "连接");
}

std::string accountLabel(const TrayState& s) {
    if (!s.account) return pick(s.english, "Account: not signed in", "账号：未登录");
    const char* state = s.connected      ? pick(s.english, "connected", "已连接")
                        : s.reconnecting ? pick(s.english, "reconnecting", "重连中")
                                         : pick(s.english, "offline", "未连接");
    return fmt::format(fmt::runtime(pick(s.english, "Account: {} ({})", "账号：{}（{}）")), *s.account, state);
}

std::function<void()> openPage(const TrayActions& a, std::string page) {
    // showPage is captured by value when the rows are built; if it is empty, clicking the row does
    // nothing.
    return [show = a.showPage, page = std::move(page)] {
        if (show) show(page);
    };
}

}  // namespace

std::vector<TrayMenuItem> trayItemsFor(const TrayState& s, const TrayActions& a) {
    const bool e = s.english;
    // Connect is disabled only when there is no account and the client is neither connected nor
    // reconnecting, so disconnecting stays possible after the account is gone.
    const bool canToggleConnect = s.account.has_value() || s.connected || s.reconnecting;
    // Default-constructed items have an empty label and so are separators; they take their place
    // in the order, and with it a command id, like any other row.
    return {
        {pick(e, "Show main panel", "显示主面板"), a.showMain, false},
        {},
        {connectionLabel(s), a.toggleConnect, !canToggleConnect},
        {accountLabel(s), openPage(a, "account"), false},
        {pick(e, "Stats", "统计"), openPage(a, "stats"), false},
        {pick(e, "Servers", "服务器"), openPage(a, "servers"), false},
        {},
        {marked(s.widgetOn, pick(e, "Desktop speed widget", "桌面速度悬浮窗")), a.toggleWidget, false},
        {marked(s.startupOn, pick(e, "Launch at startup", "开机自启")), a.toggleStartup, false},
        {},
        {pick(e, "Quit (disconnect)", "退出（断开连接）"), a.quit, false},
    };
}

std::string trayTooltip() { return std::string("Velmora-VPN ") + build::kVersion; }

}  // namespace vpn
