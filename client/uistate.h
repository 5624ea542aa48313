// "/api/state": everything the page shows, assembled fresh on every poll,
// or a fixed connected picture in mock mode.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "common/json.h"
#include "store.h"
#include "uicontext.h"
#include "uirouter.h"

namespace vpn::ui {

// The login-backed entries of the store as the page lists them, and the
// store's selection.
std::pair<json::Ordered, std::string> serverList(const Store& store);

// The 31-key snapshot; takes the one-shot events it reports.
json::Ordered stateSnapshot(const UiContext& ctx);
// The 14-key picture of `serve -mock`.
json::Ordered mockSnapshot(std::chrono::system_clock::time_point now);

void handleState(const UiContext& ctx, const Request& req, Response& res);

}  // namespace vpn::ui
