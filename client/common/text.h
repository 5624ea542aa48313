// Small text conventions shared by every module: trimming, quoting, URL query
// and form encoding, base64 and RFC 3339 times.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vpn::text {

// White space as Unicode defines it for ASCII plus the common wide blanks.
std::string trimSpace(std::string_view s);
std::string trimChars(std::string_view s, std::string_view cutset);
std::string trimRightChars(std::string_view s, std::string_view cutset);
bool startsWith(std::string_view s, std::string_view prefix);
// ASCII letters only: host names, schemes and file names compared without case.
std::string asciiLower(std::string s);
// startsWith with ASCII letters of `s` folded; `prefix` is given in lower case.
bool startsWithFold(std::string_view s, std::string_view prefix);

// Double-quoted with backslash escapes; printable UTF-8 kept, bad bytes as \xNN.
std::string quote(std::string_view s);

// Query escaping: unreserved characters stay, a blank becomes "+", the rest %XX.
std::string queryEscape(std::string_view s);
// Form encoding with keys in byte order (stable for repeated keys).
std::string formEncode(std::vector<std::pair<std::string, std::string>> values);

// base64 in its four forms. Decoding skips CR and LF like the common
// decoders do and reports "illegal base64 data at input byte N".
enum class B64 { std, stdRaw, url, urlRaw };
std::string base64Encode(std::string_view data, B64 form);
Result<std::string> base64Decode(std::string_view text, B64 form);

// "2006-01-02T15:04:05Z" in UTC, or with "+08:00" style offsets.
std::string formatRFC3339(std::chrono::system_clock::time_point t, int offsetSeconds = 0);
// Accepts fractional seconds and "Z" or a numeric offset.
Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s);

}  // namespace vpn::text
