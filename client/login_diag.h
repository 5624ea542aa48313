// A network report for a login that could not reach the service, uploaded
// once per process so the operator can see why users cannot log in.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/http.h"

namespace vpn {

// Starts the report in the background the first time and says so; later
// calls do nothing and return false.
bool reportLoginDiag(const std::string& host, const std::string& stage, const Error& err);

// Waits up to `limit` for a started report to be uploaded (or to give up);
// returns at once when none was started. A short-lived process (the command
// line) calls it so the report it announced is not cut off at exit.
void waitLoginDiag(std::chrono::milliseconds limit);

std::string collectLoginDiag(const std::string& host, const std::string& stage, const Error& err,
                             http::Client& client = http::systemClient());

// One probe line: the probe is timed and its result or error written out.
std::string loginDiagProbe(const std::string& name, const std::string& target,
                           const std::function<Result<std::string>()>& probe);

// Runs a program for at most 4 s with its output combined, cut to 40 lines.
std::vector<std::string> loginDiagRun(const std::string& program, const std::vector<std::string>& args);

// The host of a URL without its port; "?" without a URL.
std::string remoteIP(const std::string& url);

// A proxy setting with any password in it replaced by "***".
std::string maskProxyPassword(const std::string& value);

// Posts the report to the three upload addresses in turn until one answers 200.
// Returns the index of the address that took it, or -1.
int uploadLoginDiag(const std::string& host, const std::string& report, http::Client& client);

}  // namespace vpn
