// The window's connection routes: connect, disconnect, node choice, removal
// and import.
#pragma once

#include "uicontext.h"
#include "uirouter.h"

namespace vpn::ui {

inline constexpr const char* kSignInFirst = "请先登录（青隼ID 或 账号密码）后再连接";

// Refused without a login entry (401) or when the account may not connect
// now (403, after the cache took the status); an unreachable service does
// not stop it.
void handleConnect(const UiContext& ctx, const Request& req, Response& res);
void handleDisconnect(const UiContext& ctx, const Request& req, Response& res);
// Stores the choice first; a running engine then restarts on it.
void handleSelect(const UiContext& ctx, const Request& req, Response& res);
// Stops the tunnel first when it runs the entry being removed.
void handleRemove(const UiContext& ctx, const Request& req, Response& res);

// A POST body holding a node link; otherwise (or for an empty body) the
// clipboard's text, which is empty when the clipboard cannot be read.
void handleImport(const Request& req, Response& res);

}  // namespace vpn::ui
