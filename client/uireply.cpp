/*
 * Builds the two common reply forms as UiReply values for writeReply to copy into a response.
 */
#include "uireply.h"

namespace vpn {

UiReply jsonReply(const json::Sorted& value) {
    // Status is always 200 and a line feed follows the compact JSON.
    return UiReply{200, "application/json", json::encodeCompact(value) + "\n"};
}

UiReply errorReply(int status, std::string_view message) {
    // The message is copied and a line feed added: "x" becomes "x\n".
    std::string body(message);
    body += '\n';
    return UiReply{status, "text/plain; charset=utf-8", std::move(body)};
}

}  // namespace vpn
