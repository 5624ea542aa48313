/*
 * Handlers for the settings, window and diagnostics routes. Each settings switch stores its value
 * first, answers 500 with the store's error text on failure, and only then applies side effects
 * and echoes the value. The theme and language routes ignore save failures. The window routes call
 * the desktop shell and always answer ok.
 */
#include "uisettings.h"

#include "desktop.h"
#include "diagreport.h"
#include "paths.h"
#include "platform/fileio.h"
#include "singbox.h"
#include "store.h"
#include "uilang.h"

namespace vpn::ui {
namespace {

const json::Sorted kOK{{"ok", true}};

}  // namespace

// Only exactly "true" turns a switch on: "1", "TRUE" or a missing key give off.
bool switchOn(const Request& req) { return req.queryValue("on") == "true"; }

void handleHighSpeed(const UiContext& ctx, const Request& req, Response& res) {
    const bool on = switchOn(req);
    // A failed save leaves the engine untouched; a saved switch restarts a running engine below.
    if (auto st = setHighSpeed(on); !st) return writeError(res, 500, st.error().text);
    manager& mgr = ctx.session.mgr;
    // Only a connected or reconnecting manager restarts; unlike node selection, the traffic record
    // is not told of the restart here.
    if (mgr.connected() || mgr.reconnecting()) mgr.reconnectNow();
    writeJSONc(res, json::Sorted{{"highSpeed", on}, {"ok", true}});
}

void handleAutoConnect(const Request& req, Response& res) {
    const bool on = switchOn(req);
    if (auto st = setAutoConnect(on); !st) return writeError(res, 500, st.error().text);
    writeJSONc(res, json::Sorted{{"autoConnect", on}, {"ok", true}});
}

void handleStartup(const UiContext& ctx, const Request& req, Response& res) {
    const bool on = switchOn(req);
    if (auto st = ctx.setStartup(on); !st) return writeError(res, 500, st.error().text);
    // The cache is dropped only after the system accepted the change, so the next state read asks
    // the system again.
    ctx.invalidateStartupCache();
    writeJSONc(res, json::Sorted{{"ok", true}, {"startup", on}});
}

void handleWidget(const Request& req, Response& res) {
    const bool on = switchOn(req);
    if (auto st = setWidgetEnabled(on); !st) return writeError(res, 500, st.error().text);
    // The widget is shown or closed only after its switch was saved.
    if (on) {
        desktopShell().showWidget();
    } else {
        desktopShell().closeWidget();
    }
    writeJSONc(res, json::Sorted{{"ok", true}, {"widget", on}});
}

void handleTheme(const Request& req, Response& res) {
    (void)setThemeMode(req.queryValue("t"));  // the theme applies even when the save fails
    // The reply reports themeMode read back, not the raw query value.
    writeJSONc(res, json::Sorted{{"ok", true}, {"theme", themeMode()}});
}

void handleLang(const Request& req, Response& res) {
    const bool english = req.queryValue("l") == "en";
    // The flag changes for this run even if the save below fails and the choice is not remembered.
    uiEnglish = english;
    (void)saveUILang(english);
    writeJSONc(res, kOK);
}

void handleWinDrag(const Request&, Response& res) {
    desktopShell().dragMainWindow();
    writeJSONc(res, kOK);
}

void handleWinResize(const Request& req, Response& res) {
    desktopShell().resizeMainWindow(req.queryValue("edge"));
    writeJSONc(res, kOK);
}

void handleWinMinimize(const Request&, Response& res) {
    desktopShell().minimizeMainWindow();
    writeJSONc(res, kOK);
}

void handleWinMaximize(const Request&, Response& res) {
    desktopShell().toggleMaximizeMainWindow();
    writeJSONc(res, kOK);
}

void handleWinClose(const Request&, Response& res) {
    desktopShell().closeMainWindow();
    writeJSONc(res, kOK);
}

void handleDiagSend(const Request&, Response& res) {
    // A failed upload answers 502 with a fixed prefix before the error text.
    if (auto st = uploadDiag("manual"); !st) return writeError(res, 502, "上传失败: " + st.error().text);
    writeJSONc(res, kOK);
}

}  // namespace vpn::ui
