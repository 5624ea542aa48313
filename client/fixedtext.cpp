/*
 * Converts between UTF-8 and UTF-16 by hand and cuts texts to fit fixed UTF-16 fields. Decoding
 * proceeds one code point at a time. Any malformed, overlong, out-of-range or surrogate sequence
 * becomes U+FFFD, and decoding moves on by a single byte. The same unitsThatFit rule decides the
 * cut for both fillUTF16 and cutForField, so the UTF-8 handed to a shell ends exactly where the
 * UTF-16 field copy ends.
 */
#include "fixedtext.h"

#include <algorithm>
#include <cstdint>

namespace vpn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing `i`; malformed input gives U+FFFD
// and skips one byte.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return kReplacement;
    }
    // When a lead byte promises more bytes than remain, only that byte is consumed. Each following
    // continuation byte then fails the lead-byte tests on its own and also becomes U+FFFD.
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        // Each continuation byte adds six bits. For E2 82 AC: 2, then (2<<6)|2 = 0x82, then
        // (0x82<<6)|0x2C = 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // kMin is indexed by sequence length, and a value below it is an overlong form. For example,
    // C0 80 decodes to 0, which is below 0x80, so it is rejected. Encoded surrogate halves are
    // rejected as well.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

// The shown callers pass only values up to 0x10FFFF with no lone surrogates; the range of the
// value picks a length of 1 to 4 bytes.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// How many leading units of `u` fit into a field of n units with its zero.
std::size_t unitsThatFit(std::u16string_view u, std::size_t n) {
    if (n == 0) return 0;
    // n − 1 keeps one unit free for the terminating zero.
    std::size_t k = std::min(u.size(), n - 1);
    // A high surrogate whose low half would fall past the cut is dropped too. For n = 4 and "ab"
    // followed by U+1F600 (four units), k starts at 3; u[2] is the high half, so k becomes 2.
    if (k > 0 && k < u.size() && u[k - 1] >= 0xD800 && u[k - 1] <= 0xDBFF) --k;
    return k;
}

}  // namespace

std::u16string utf8ToUTF16(std::string_view text) {
    std::u16string out;
    // A code point never takes more UTF-16 units than it took UTF-8 bytes, so the byte count is
    // enough room for the whole result.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        // U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD800+0x3D = 0xD83D and
        // 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUTF8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // Only a high half directly followed by a low half is joined into one code point; a lone
        // half of either kind becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUTF8(out, cp);
    }
    return out;
}

void fillUTF16(char16_t* field, std::size_t n, std::string_view text) {
    if (n == 0) return;
    const std::u16string u = utf8ToUTF16(text);
    const std::size_t k = unitsThatFit(u, n);
    // Zeroing the whole field first leaves every unit after the copied ones zero, including the
    // terminator.
    std::fill(field, field + n, u'\0');
    std::copy_n(u.begin(), k, field);
}

void setTip(char16_t (&tip)[kTipUnits], std::string_view text) { fillUTF16(tip, kTipUnits, text); }

std::string cutForField(std::string_view text, std::size_t n) {
    const std::u16string u = utf8ToUTF16(text);
    // The cut is counted in UTF-16 units, as the field counts them. Because a pair is never split,
    // converting back yields the same text the field would show.
    return utf16ToUTF8(std::u16string_view(u).substr(0, unitsThatFit(u, n)));
}

}  // namespace vpn
