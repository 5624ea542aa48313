/*
 * Turns the text sources into rules. listEntries splits the text into numbered, non-empty entries,
 * and the site and ip parsers check each entry and collect it, unchanged, into the rule's
 * domainSuffix or ipCidr list. The first bad entry stops parsing with an error naming its line
 * number and text, and a source with no entries at all is refused.
 */
#include "source_text.h"

#include "ip_set.h"

namespace srs {
namespace {

std::string_view trimBlanks(std::string_view s) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Labels of letters, digits and hyphens joined by single dots; one leading
// dot allowed, no trailing dot.
bool isDomainSuffix(std::string_view s) {
    // One leading dot is dropped first. prev then starts as a dot, so a second leading dot, as in
    // "..a", fails as an empty label; isNameChar refuses upper-case letters and underscores.
    if (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (s.empty() || s.back() == '.') return false;
    char prev = '.';
    for (char c : s) {
        if (c == '.' && prev == '.') return false;
        if (c != '.' && !isNameChar(c)) return false;
        prev = c;
    }
    return true;
}

vpn::Error lineError(const SourceEntry& e, std::string_view what) {
    return vpn::Error("line " + std::to_string(e.line) + ": " + std::string(what) + ": \"" + e.text + "\"");
}

vpn::Error emptySource() { return vpn::Error("the source holds no entries"); }

}  // namespace

std::vector<SourceEntry> listEntries(std::string_view source) {
    std::vector<SourceEntry> out;
    int line = 0;
    while (!source.empty()) {
        ++line;
        const std::size_t nl = source.find('\n');
        std::string_view text = source.substr(0, nl);
        source = nl == std::string_view::npos ? std::string_view{} : source.substr(nl + 1);
        // Line numbers count every line, blank ones too, so errors point at the real line; "
        // .example.com # x\r" yields the entry ".example.com".
        text = trimBlanks(text.substr(0, text.find('#')));
        if (!text.empty()) out.push_back({line, std::string(text)});
    }
    return out;
}

vpn::Result<Rule> siteRuleFromText(std::string_view source) {
    Rule rule;
    for (const SourceEntry& e : listEntries(source)) {
        if (!isDomainSuffix(e.text)) return lineError(e, "invalid domain suffix");
        rule.domainSuffix.push_back(e.text);
    }
    if (rule.domainSuffix.empty()) return emptySource();
    return rule;
}

vpn::Result<Rule> ipRuleFromText(std::string_view source) {
    Rule rule;
    for (const SourceEntry& e : listEntries(source)) {
        if (!parseRange(e.text)) return lineError(e, "invalid IP address or prefix");
        // The text is kept as written; the writer parses it again when building the address set.
        rule.ipCidr.push_back(e.text);
    }
    if (rule.ipCidr.empty()) return emptySource();
    return rule;
}

}  // namespace srs
