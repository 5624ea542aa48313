/*
 * Reply writers, key sorting, id extraction and the request dispatch for the window's routes;
 * every writer funnels through writeReply, which sets status, content type and body on the
 * response.
 */
#include "uirouter.h"

#include <algorithm>

#include "common/text.h"

namespace vpn::ui {

void writeReply(Response& res, UiReply reply) {
    res.status = reply.status;
    res.setHeader("Content-Type", reply.contentType);
    res.body = std::move(reply.body);
}

void writeJSONc(Response& res, const json::Sorted& value) { writeReply(res, jsonReply(value)); }

void writeJSONc(Response& res, const json::Ordered& value) {
    // Same form as jsonReply, built here for an insertion-ordered value.
    writeReply(res, UiReply{200, "application/json", json::encodeCompact(value) + "\n"});
}

void writeError(Response& res, int status, std::string_view message) { writeReply(res, errorReply(status, message)); }

void writePassThrough(Response& res, int status, std::string body) {
    writeReply(res, UiReply{status, "application/json", std::move(body)});
}

// Keys are collected, sorted by std::string's byte comparison and reinserted, moving each value:
// {"b":1,"a":2} becomes {"a":2,"b":1}. Nested objects keep their own order.
json::Ordered sortedObject(json::Ordered object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    json::Ordered out = json::Ordered::object();
    for (const auto& k : keys) out[k] = std::move(object[k]);
    return out;
}

// "?id=x" wins over any body; an empty or missing id falls back to the trimmed body.
std::string reqID(const Request& req) {
    std::string id = req.queryValue("id");
    if (!id.empty()) return id;
    return text::trimSpace(req.body);
}

void dispatch(const RouteTable& routes, const Request& req, Response& res) {
    // The root route is remembered during the same scan, so one pass finds both the exact match
    // and the fallback.
    const Route* root = nullptr;
    for (const auto& r : routes) {
        if (r.path == req.path) {
            r.handler(req, res);
            return;
        }
        // With no "/" route in the table an unmatched path gets the 404 below.
        if (r.path == "/") root = &r;
    }
    if (root != nullptr) {
        root->handler(req, res);
    } else {
        writeError(res, 404, "404 page not found");
    }
}

}  // namespace vpn::ui
