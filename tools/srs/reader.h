// Reads rule sets in the engine's binary format back into their structure,
// as the engine's own reader does, for checks and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ip_set.h"
#include "rule.h"

namespace srs {

// The highest format version the engine release we target reads.
inline constexpr int kMaxReadVersion = 3;

// One item as stored. Which member is filled depends on the code.
struct DecodedItem {
    std::uint8_t code = 0;
    std::vector<std::string> strings;   // string-list items
    std::vector<std::uint16_t> numbers; // uint16 and uint8 lists
    std::vector<std::string> domainKeys;  // kItemDomain: sorted keys
    std::vector<IpRange> ranges;          // kItemIpCidr, kItemSourceIpCidr
};

struct DecodedRule {
    RuleType type = RuleType::plain;
    std::vector<DecodedItem> items;  // in file order
    LogicalMode mode = LogicalMode::all;
    std::vector<DecodedRule> rules;
    bool invert = false;

    // The item with this code; a repeated code's last value wins.
    const DecodedItem* item(std::uint8_t code) const;
};

struct RuleSetFile {
    int version = 0;
    std::string payload;  // decompressed
    std::vector<DecodedRule> rules;
};

// Checks the magic and version and inflates the payload.
vpn::Result<RuleSetFile> openRuleSet(std::string_view file, int maxVersion = kMaxReadVersion);
// Parses a payload: rule count, then the rules. Trailing bytes are ignored,
// as the engine ignores them.
vpn::Result<std::vector<DecodedRule>> decodePayload(std::string_view payload);
// Both of the above.
vpn::Result<RuleSetFile> readRuleSet(std::string_view file, int maxVersion = kMaxReadVersion);

}  // namespace srs
