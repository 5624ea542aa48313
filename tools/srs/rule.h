// The rule model of a rule-set source: the items this client writes, plus
// logical rules so that any rule of the format's grammar can be expressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace srs {

// Item codes of a default rule, in the order the writer emits them.
enum ItemCode : std::uint8_t {
    kItemQueryType = 0x00,
    kItemNetwork = 0x01,
    kItemDomain = 0x02,  // `domain` and `domain_suffix` together
    kItemDomainKeyword = 0x03,
    kItemDomainRegex = 0x04,
    kItemSourceIpCidr = 0x05,
    kItemIpCidr = 0x06,
    kItemSourcePort = 0x07,
    kItemSourcePortRange = 0x08,
    kItemPort = 0x09,
    kItemPortRange = 0x0A,
    kItemProcessName = 0x0B,
    kItemProcessPath = 0x0C,
    kItemPackageName = 0x0D,
    kItemWifiSsid = 0x0E,
    kItemWifiBssid = 0x0F,
    kItemAdGuardDomain = 0x10,
    kItemProcessPathRegex = 0x11,
    kItemNetworkType = 0x12,
    kItemNetworkIsExpensive = 0x13,
    kItemNetworkIsConstrained = 0x14,
    kItemNetworkInterfaceAddress = 0x15,
    kItemDefaultInterfaceAddress = 0x16,
    kItemEnd = 0xFF,
};

enum class RuleType : std::uint8_t { plain = 0, logical = 1 };
enum class LogicalMode : std::uint8_t { all = 0, any = 1 };  // "and", "or"

struct Rule {
    RuleType type = RuleType::plain;

    // Items of a plain (default) rule; empty lists are not written.
    std::vector<std::string> network;
    std::vector<std::string> domain;
    std::vector<std::string> domainSuffix;
    std::vector<std::string> domainKeyword;
    std::vector<std::string> domainRegex;
    std::vector<std::string> ipCidr;
    std::vector<std::uint16_t> port;

    // A logical rule's mode and sub-rules.
    LogicalMode mode = LogicalMode::all;
    std::vector<Rule> rules;

    bool invert = false;
};

// Format versions the writer produces; the domain items are the same in 2,
// 3 and 4 apart from the header byte.
inline constexpr int kMinVersion = 1;
inline constexpr int kMaxVersion = 4;

}  // namespace srs
