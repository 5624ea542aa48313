/*
 * Handlers for the page itself, the access-record pass-through and the two routes that open a
 * browser, with the target URLs built from the build's host constants.
 */
#include "uilinks.h"

#include "browser.h"
#include "buildinfo.h"
#include "uipage.h"

namespace vpn::ui {

void handleRoot(const Request& req, Response& res) {
    // dispatch sends every unmatched path here, so anything but "/" must be refused.
    if (req.path != "/") {
        writeError(res, 404, "404 page not found");
        return;
    }
    res.status = 200;
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    // The policy header travels with the page so the two always match.
    res.setHeader("Content-Security-Policy", std::string(pageContentSecurityPolicy()));
    res.body = std::string(uiPage());
}

void handleAccess(Response& res, const std::function<Result<std::string>()>& fetchAccess) {
    auto body = fetchAccess();
    // Any failure from fetchAccess becomes the empty record list, still with status 200, so the
    // page always receives JSON.
    writePassThrough(res, 200, body ? std::move(*body) : std::string(R"({"records":[]})"));
}

std::string downloadPageURL() { return std::string("https://") + build::kWebHost + "/#platforms"; }

std::string vendorSubmissionURL() {
    return std::string("https://") + build::kVendorWebHost + "/en-us/wdsi/filesubmission";
}

void handleManualOpen(const Request&, Response& res) {
    openBrowser(downloadPageURL());
    writeJSONc(res, json::Sorted{{"ok", true}});
}

void handleOpenPage(const Request& req, Response& res) {
    const std::string page = req.queryValue("p");
    if (page == "ms") {
        openBrowser(vendorSubmissionURL());
    } else if (page == "download") {
        openBrowser(downloadPageURL());
    }
    // Answers ok for every value of p, including unknown ones that open nothing.
    writeJSONc(res, json::Sorted{{"ok", true}});
}

}  // namespace vpn::ui
