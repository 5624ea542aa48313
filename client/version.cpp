/*
 * Parses version texts into three integers and compares them part by part. Parsing is lenient: any
 * part that is not a plain integer counts as 0.
 */
#include "version.h"

#include <charconv>
#include <string>

#include "common/text.h"

namespace vpn {
namespace {

// A decimal integer with an optional sign and nothing else; 0 otherwise.
std::int64_t integerOrZero(std::string_view part) {
    // For example, " 7 " gives 7, while "3a", "+-3" and values too large for int64 all give 0.
    const std::string t = text::trimSpace(part);
    std::string_view digits = t;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A second sign is rejected here because from_chars would otherwise accept the '-' of "--3".
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return negative ? -n : n;
}

}  // namespace

std::array<std::int64_t, 3> parseVer(std::string_view v) {
    // Only one lower-case 'v' is stripped.
    if (v.starts_with('v')) v.remove_prefix(1);
    std::array<std::int64_t, 3> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool last = i + 1 == out.size();
        const auto dot = last ? std::string_view::npos : v.find('.');
        out[i] = integerOrZero(v.substr(0, dot));
        // Fewer parts leave the remaining entries at zero, so "1.2" gives 1, 2, 0.
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return out;
}

// For example, "1.10.0" is newer than "v1.9.9" because 10 > 9. "1.2" and "1.2.0" are equal, so
// either order gives false.
bool verGreater(std::string_view a, std::string_view b) {
    const auto x = parseVer(a);
    const auto y = parseVer(b);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i]) return x[i] > y[i];
    }
    return false;
}

}  // namespace vpn
