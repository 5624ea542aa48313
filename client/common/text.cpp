/*
 * Implements the shared text helpers over raw bytes. Trimming knows ASCII blanks and a fixed set
 * of wide blanks by their UTF-8 bytes and steps over whole sequences from either end. quote walks
 * UTF-8 and escapes control, invisible and malformed input. base64 decoding goes one
 * four-character group at a time through decodeQuantum, which returns the next input position or
 * an error naming a byte offset. RFC 3339 times are formatted and parsed with the std::chrono
 * calendar types.
 */
#include "common/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

namespace vpn::text {
namespace {

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the wide blank starting at s[i] (U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), or 0.
std::size_t wideSpaceAt(std::string_view s, std::size_t i) {
    // Bytes past the end read as 0, which matches none of the tests below, so probing never leaves
    // s.
    auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0U; };
    // A cut-off sequence at the end is no blank (and must not be stepped over).
    if (b(0) == 0xE1 || b(0) == 0xE2 || b(0) == 0xE3) {
        if (i + 3 > s.size()) return 0;
    }
    if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

// Length of a wide blank that ends at s[end-1], or 0.
std::size_t wideSpaceEndingAt(std::string_view s, std::size_t end) {
    // The length check keeps only a blank that ends exactly at end: for "x" followed by a two-byte
    // blank and end 3, wideSpaceAt(s, 1) returns 2 and 2 is returned.
    for (std::size_t len : {2U, 3U}) {
        if (end >= len && wideSpaceAt(s, end - len) == len) return len;
    }
    return 0;
}

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Padded forms write '=' when encoding and demand complete four-character groups when decoding;
// the raw forms do neither.
bool padded(B64 f) { return f == B64::std || f == B64::url; }
std::string_view alphabet(B64 f) { return (f == B64::std || f == B64::stdRaw) ? kStdAlphabet : kUrlAlphabet; }

Error corrupt(std::size_t at) { return Error(fmt::format("illegal base64 data at input byte {}", at)); }

bool isNewline(char c) { return c == '\n' || c == '\r'; }

// Decodes one group of up to four characters starting at si; mirrors the
// positions the usual decoder reports for bad input.
Result<std::size_t> decodeQuantum(std::string_view src, std::size_t si, const std::array<int, 256>& map, bool pad,
                                  std::string& out) {
    // buf collects the 6-bit values of one group, with unfilled slots left at 0; dlen is how many
    // data characters the group held, and the group yields dlen - 1 bytes.
    std::array<int, 4> buf{};
    int dlen = 4;
    bool trailingGarbage = false;
    std::size_t garbageAt = 0;
    for (int j = 0; j < 4; ++j) {
        if (si == src.size()) {
            // Input used up at a group boundary: returning si unchanged tells base64Decode to
            // stop.
            if (j == 0) return si;
            // A single leftover character cannot make a byte, and padded forms allow no short
            // final group.
            if (j == 1 || pad) return corrupt(si - static_cast<std::size_t>(j));
            // Raw forms accept a short tail: two characters give one byte, three give two.
            dlen = j;
            break;
        }
        const char in = src[si++];
        const int v = map[static_cast<unsigned char>(in)];
        if (v >= 0) {
            buf[static_cast<std::size_t>(j)] = v;
            continue;
        }
        if (isNewline(in)) {
            // CR and LF are skipped without using a slot; --j cancels the loop's ++j.
            --j;
            continue;
        }
        // Any other byte outside the alphabet, or '=' in a raw form, fails at its own offset.
        if (!pad || in != '=') return corrupt(si - 1);
        // Padding may only start at the third or fourth character, as in "QQ==" or "QUI="; at the
        // third it needs a second '=', which may follow line breaks.
        if (j < 2) return corrupt(si - 1);
        if (j == 2) {
            while (si < src.size() && isNewline(src[si])) ++si;
            if (si == src.size()) return corrupt(src.size());
            if (src[si] != '=') return corrupt(si - 1);
            ++si;
        }
        while (si < src.size() && isNewline(src[si])) ++si;
        // Anything but line breaks after the padding is an error at that byte, though the group's
        // bytes are still appended first.
        if (si < src.size()) {
            trailingGarbage = true;
            garbageAt = si;
        }
        dlen = j;
        break;
    }
    // Packs the four 6-bit values into 24 bits; the three output bytes are then taken from the
    // top.
    const unsigned val = (static_cast<unsigned>(buf[0]) << 18) | (static_cast<unsigned>(buf[1]) << 12) |
                         (static_cast<unsigned>(buf[2]) << 6) | static_cast<unsigned>(buf[3]);
    const std::array<char, 3> bytes{static_cast<char>(val >> 16), static_cast<char>(val >> 8), static_cast<char>(val)};
    out.append(bytes.data(), static_cast<std::size_t>(dlen - 1));
    if (trailingGarbage) return corrupt(garbageAt);
    return si;
}

}  // namespace

std::string trimSpace(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e) {
        // ASCII blanks advance one byte; a wide blank advances by its full UTF-8 length.
        if (isAsciiSpace(static_cast<unsigned char>(s[b]))) ++b;
        else if (std::size_t n = wideSpaceAt(s, b)) b += n;
        else break;
    }
    // The right scan stops at b, and a wide blank is only removed if it lies wholly inside [b, e),
    // so the two scans never overlap.
    while (e > b) {
        if (isAsciiSpace(static_cast<unsigned char>(s[e - 1]))) --e;
        else if (std::size_t n = wideSpaceEndingAt(s, e); n != 0 && e - n >= b) e -= n;
        else break;
    }
    return std::string(s.substr(b, e - b));
}

// cutset is a set of bytes; input made only of them yields an empty string.
std::string trimChars(std::string_view s, std::string_view cutset) {
    const auto b = s.find_first_not_of(cutset);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(cutset);
    return std::string(s.substr(b, e - b + 1));
}

std::string trimRightChars(std::string_view s, std::string_view cutset) {
    const auto e = s.find_last_not_of(cutset);
    if (e == std::string_view::npos) return {};
    return std::string(s.substr(0, e + 1));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string asciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Only s is folded, so a prefix holding upper-case letters never matches.
bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && asciiLower(std::string(s.substr(0, prefix.size()))) == prefix;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                case '\\': out += "\\\\"; break;
                case '"': out += "\\\""; break;
                default:
                    if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; a malformed one is shown byte by byte.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        char32_t cp = len == 4 ? (c & 0x07U) : len == 3 ? (c & 0x0FU) : (c & 0x1FU);
        bool valid = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0U) != 0x80U) valid = false;
            cp = (cp << 6) | (cc & 0x3FU);
        }
        if (valid) {
            // Overlong forms, values above U+10FFFF and surrogate halves are rejected; C0 80, for
            // example, decodes to 0 with length 2 and is escaped.
            const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
            valid = !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        // Only the lead byte is escaped; the bytes after it are examined again on the following
        // iterations.
        if (!valid) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        // Escapes C1 controls, no-break space, soft hyphen, zero-width and direction marks, line
        // and paragraph separators, invisible format characters, the byte order mark, private-use
        // characters and code points ending in FFFE or FFFF.
        const bool unprintable = (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
                                 (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
                                 (cp >= 0xE000 && cp <= 0xF8FF) || (cp & 0xFFFEU) == 0xFFFEU;
        if (unprintable) out += cp < 0x10000 ? fmt::format("\\u{:04x}", static_cast<unsigned>(cp))
                                             : fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        else out.append(s.substr(i, len));
        i += len;
    }
    out += '"';
    return out;
}

std::string queryEscape(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Unreserved bytes pass through; for example "a b&c" becomes "a+b%26c".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string formEncode(std::vector<std::pair<std::string, std::string>> values) {
    // Sorts by key only and stably, so repeated keys keep their given order and values never
    // affect it.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : values) {
        if (!out.empty()) out += '&';
        out += queryEscape(k);
        out += '=';
        out += queryEscape(v);
    }
    return out;
}

std::string base64Encode(std::string_view data, B64 form) {
    const std::string_view abc = alphabet(form);
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    // One leftover byte gives two characters plus "==" and two give three plus "="; for example
    // "A" encodes as "QQ==" in the standard form.
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        if (rest == 2) out += abc[(v >> 6) & 63];
        if (padded(form)) out.append(rest == 2 ? "=" : "==");
    }
    return out;
}

Result<std::string> base64Decode(std::string_view text, B64 form) {
    std::array<int, 256> map{};
    // Bytes outside the chosen alphabet map to -1, which decodeQuantum rejects unless they are
    // line breaks or padding.
    map.fill(-1);
    const std::string_view abc = alphabet(form);
    for (std::size_t i = 0; i < abc.size(); ++i) map[static_cast<unsigned char>(abc[i])] = static_cast<int>(i);
    std::string out;
    std::size_t si = 0;
    while (si < text.size()) {
        auto next = decodeQuantum(text, si, map, padded(form), out);
        if (!next) return next.error();
        if (*next == si) break;
        si = *next;
    }
    return out;
}

std::string formatRFC3339(std::chrono::system_clock::time_point t, int offsetSeconds) {
    using namespace std::chrono;
    // The offset is added before splitting into date and clock fields, so the printed wall time is
    // the local one; sub-second parts are dropped.
    const auto local = floor<seconds>(t) + seconds(offsetSeconds);
    const auto days = floor<std::chrono::days>(local);
    const year_month_day ymd{days};
    const hh_mm_ss hms{local - days};
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (offsetSeconds == 0) return out + "Z";
    const int a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    // Offset seconds become hours and minutes and leftover seconds are dropped; for example -19800
    // prints "-05:30".
    return out + fmt::format("{}{:02d}:{:02d}", offsetSeconds < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s) {
    using namespace std::chrono;
    const Error bad(fmt::format("cannot parse {} as RFC 3339 time", quote(s)));
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > s.size()) return false;
        out = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // Checks the fixed "YYYY-MM-DDTHH:MM:SS" layout; the length test of 20 runs before any
    // single-byte index and also demands at least one byte for the zone.
    if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
        (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' ||
        !digits(17, 2, se)) {
        return bad;
    }
    std::size_t pos = 19;
    nanoseconds frac{0};
    // Digits after the ninth are read but ignored; ".5" keeps count 1 and is scaled to 500000000
    // ns.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        long long ns = 0;
        int count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (count < 9) {
                ns = ns * 10 + (s[pos] - '0');
                ++count;
            }
            ++pos;
        }
        if (count == 0) return bad;
        while (count++ < 9) ns *= 10;
        frac = nanoseconds(ns);
    }
    int offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh = 0, om = 0;
        // The numeric zone must be "+HH:MM" or "-HH:MM"; "+08:00" gives 28800 seconds, subtracted
        // below to reach UTC.
        if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om)) return bad;
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ymd.ok() rejects dates such as February 30, the field checks reject hour 24 and second 60,
    // and any text after the zone fails.
    if (pos != s.size() || !ymd.ok() || h > 23 || mi > 59 || se > 59) return bad;
    const auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - seconds{offset};
    return time_point_cast<system_clock::duration>(tp + frac);
}

}  // namespace vpn::text
