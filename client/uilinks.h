// The window interface's own small routes: the page itself, the access
// records pass-through, and the two routes that open a web page.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "uirouter.h"

namespace vpn::ui {

// "/": the page with its content security policy; any other path that
// reached it: 404 "404 page not found".
void handleRoot(const Request& req, Response& res);

// "/api/access": the service's bytes, or exactly {"records":[]} on any failure.
void handleAccess(Response& res, const std::function<Result<std::string>()>& fetchAccess);

// The service's download page and the OS vendor's file-submission form.
std::string downloadPageURL();
std::string vendorSubmissionURL();

// "/api/update/manualopen"
void handleManualOpen(const Request& req, Response& res);
// "/api/openpage": "ms" opens the vendor's form, "download" the download
// page, anything else nothing.
void handleOpenPage(const Request& req, Response& res);

}  // namespace vpn::ui
