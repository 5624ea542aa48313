// The window's HTTP interface: its route table, the three reply forms every
// route answers with, and the dispatch of a request to its route.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/httpserver.h"
#include "uireply.h"

namespace vpn::ui {

using httpd::Request;
using httpd::Response;
using Handler = httpd::Handler;

struct Route {
    std::string path;  // matched exactly, for every method
    Handler handler;
};
using RouteTable = std::vector<Route>;

// Form 1: status 200, "application/json", the value as compact JSON and a
// line feed. Objects built with json::Sorted come out with keys in byte order.
void writeJSONc(Response& res, const json::Sorted& value);
void writeJSONc(Response& res, const json::Ordered& value);
// Form 2: the status, "text/plain; charset=utf-8", the message and a line feed.
void writeError(Response& res, int status, std::string_view message);
// Form 3: "application/json" and the service's bytes unchanged.
void writePassThrough(Response& res, int status, std::string body);

// A reply a route module built on its own (the update routes).
void writeReply(Response& res, UiReply reply);

// An object whose keys are put in byte order, while the values (records in
// lists, say) keep whatever order they were built with.
json::Ordered sortedObject(json::Ordered object);

// The "id" query value when it is not empty, else the body trimmed.
std::string reqID(const Request& req);

// The route whose path equals the request's, else the root route, which
// answers 404 for anything but "/". Every method reaches its route.
void dispatch(const RouteTable& routes, const Request& req, Response& res);

}  // namespace vpn::ui
