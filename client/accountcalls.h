// Calls to the operator service about the signed-in account: its status,
// the access records, notices and devices. Each call reads the selected
// login entry afresh and fails with "未登录" without one.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/http.h"
#include "status.h"

namespace vpn {

Result<clientStatus> fetchClientStatus(http::Duration timeout, http::Client& client = http::systemClient());
// The /client/access reply's bytes, unchanged.
Result<std::string> fetchClientAccess(http::Duration timeout, http::Client& client = http::systemClient());

Result<std::vector<clientNotice>> fetchClientNotices(http::Duration timeout,
                                                     http::Client& client = http::systemClient());
Status deleteClientNotice(const std::string& id, http::Client& client = http::systemClient());

// GET path with the account keys and `tail` (extra query text beginning
// with "&"); the reply must be a JSON object.
Result<json::Ordered> deviceEndpoint(const std::string& path, const std::string& tail,
                                     http::Client& client = http::systemClient());
// The service's device object for this account, unchanged.
Result<json::Ordered> fetchClientDevices(http::Client& client = http::systemClient());
Status removeClientDevice(const std::string& id, http::Client& client = http::systemClient());

}  // namespace vpn
