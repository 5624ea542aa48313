// Texts copied into fixed-size UTF-16 fields (a tray tooltip, a balloon's
// title and body). A text longer than its field is cut, without an ellipsis,
// so that the field always ends with a zero unit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vpn {

// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string utf8ToUTF16(std::string_view text);
std::string utf16ToUTF8(std::u16string_view text);

// Copies at most n − 1 units of `text` into `field` (n units) and zeroes the
// rest. A surrogate pair that would be split is left out whole.
void fillUTF16(char16_t* field, std::size_t n, std::string_view text);

inline constexpr std::size_t kTipUnits = 128;
inline constexpr std::size_t kBalloonTextUnits = 256;
inline constexpr std::size_t kBalloonTitleUnits = 64;

// fillUTF16 for the 128-unit tooltip field.
void setTip(char16_t (&tip)[kTipUnits], std::string_view text);

// The text a field of n units would hold, back in UTF-8: for shells whose
// notification interfaces take UTF-8 but show the same cut.
std::string cutForField(std::string_view text, std::size_t n);

}  // namespace vpn
