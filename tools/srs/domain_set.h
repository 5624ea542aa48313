// The domain item of a rule set: `domain` and `domain_suffix` entries become
// one set of byte-string keys (reversed names with an optional marker at the
// end), stored as a succinct trie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "common/result.h"

namespace srs {

// Last byte of a key that matches the name and anything before it.
inline constexpr char kPrefixLabel = '\r';
// Last byte of a key that matches the name itself and every name below it.
inline constexpr char kRootLabel = '\n';

// The sorted, unique keys the engine derives from the two lists. Format
// version 1 spells a bare suffix "x" as the exact name "x" plus the suffix
// ".x"; version 2 and later use one root-label key.
std::vector<std::string> domainKeys(const std::vector<std::string>& domains,
                                    const std::vector<std::string>& suffixes, int version);

// Serialises sorted, unique keys: reserved byte, leaves bitmap, label
// bitmap, labels.
std::string encodeDomainSet(const std::vector<std::string>& sortedKeys);

// Reads one serialised set back into its keys, sorted.
vpn::Result<std::vector<std::string>> decodeDomainSet(ByteReader& in);

// A key read back as what it matches.
struct DomainEntry {
    enum class Kind { exact, suffix, root };
    Kind kind = Kind::exact;
    std::string text;  // the name as written: "a.cn", ".cn", "b.cn"

    bool operator==(const DomainEntry&) const = default;
};

DomainEntry entryOfKey(std::string_view key);
bool entryMatches(const DomainEntry& entry, std::string_view name);
// True when any key matches the name, with the engine's rules: an exact key
// matches the name only; a suffix key matches any name ending in its text; a
// root key matches its text and every name below it.
bool domainSetMatches(const std::vector<std::string>& keys, std::string_view name);

// Reverses a text by UTF-8 characters, not by bytes.
std::string reverseChars(std::string_view s);

}  // namespace srs
