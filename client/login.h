// Password login: the account's node profile from the service's /auth.
#pragma once

#include <string>

#include "cli.h"
#include "common/result.h"
#include "platform/http.h"
#include "store.h"

namespace vpn {

// The only caller of /auth. A transport failure becomes friendlyDialErr's text.
Result<Profile> loginFetch(const std::string& host, const std::string& username, const std::string& password,
                           http::Client& client = http::systemClient());

// Turns a login call's transport failure into the two-language message and
// starts the once-per-process login diagnostic in the background.
Error friendlyDialErr(const std::string& host, const Error& err);

// `login <server> <account> <password>`
Status cmdLogin(const Args& args);

}  // namespace vpn
