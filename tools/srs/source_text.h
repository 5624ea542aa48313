// The plain-text sources of the two rule sets: one entry per line, blank
// lines ignored, "#" starting a comment that runs to the end of the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "rule.h"

namespace srs {

struct SourceEntry {
    int line = 0;
    std::string text;
};

std::vector<SourceEntry> listEntries(std::string_view source);

// A site list: each entry is a domain suffix, "example.com" (the name and
// every name below it) or ".example.com" (only the names below it). Names
// are lower-case ASCII (internationalised names in their "xn--" form).
vpn::Result<Rule> siteRuleFromText(std::string_view source);

// An address list: each entry is an IPv4 or IPv6 prefix or a single address.
vpn::Result<Rule> ipRuleFromText(std::string_view source);

}  // namespace srs
