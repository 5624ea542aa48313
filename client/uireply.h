// A reply of the local UI interface as a route hands it to the server: the
// JSON form (keys in byte order, <, > and & escaped, one line feed after) and
// the plain-text error form that the page shows as it is.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace vpn {

struct UiReply {
    int status = 200;
    std::string contentType;
    std::string body;
};

UiReply jsonReply(const json::Sorted& value);
UiReply errorReply(int status, std::string_view message);

}  // namespace vpn
