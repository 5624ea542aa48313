/*
 * Checks the helpers that fit UTF-8 text into fixed UTF-16 fields. The length limit is the field
 * size less one, counted in UTF-16 units; a surrogate pair is never split at the limit, and the
 * rest of the field is zeroed. Conversion between UTF-8 and UTF-16 round-trips, and malformed
 * bytes become U+FFFD.
 */
#include "fixedtext.h"

#include <gtest/gtest.h>

#include <string>

using namespace vpn;

namespace {

// How many units before the first zero, and whether every unit after it is zero.
std::pair<std::size_t, bool> usedUnits(const char16_t* field, std::size_t n) {
    std::size_t k = 0;
    while (k < n && field[k] != 0) ++k;
    bool restZero = true;
    for (std::size_t i = k; i < n; ++i) restZero = restZero && field[i] == 0;
    return {k, restZero};
}

TEST(FixedText, CutsToFieldSizeLessOne) {
    struct Case {
        std::size_t field;
        std::size_t textUnits;
        std::size_t wantUnits;
    } cases[] = {
        {kTipUnits, 200, 127},         {kTipUnits, 127, 127},        {kTipUnits, 5, 5},
        {kBalloonTextUnits, 300, 255}, {kBalloonTitleUnits, 64, 63}, {kBalloonTitleUnits, 63, 63},
    };
    // Each case gives a field size, a text length and the units expected: a 128-unit tip field
    // holds at most 127, a 256-unit balloon text 255, and a 64-unit title 63.
    for (const auto& c : cases) {
        // Prefilled with 'x' so that any unit the fill fails to overwrite shows up as non-zero.
        std::vector<char16_t> field(c.field, u'x');
        fillUTF16(field.data(), field.size(), std::string(c.textUnits, 'a'));
        const auto [used, restZero] = usedUnits(field.data(), field.size());
        EXPECT_EQ(used, c.wantUnits) << c.field << "/" << c.textUnits;
        EXPECT_TRUE(restZero);
        EXPECT_EQ(field.back(), u'\0');
    }
}

TEST(FixedText, TipCountsUTF16UnitsNotBytes) {
    char16_t tip[kTipUnits];
    // 130 Chinese characters: 390 bytes of UTF-8, 130 units.
    std::string text;
    for (int i = 0; i < 130; ++i) text += "速";
    setTip(tip, text);
    // 130 characters of three UTF-8 bytes each still fill 127 units, not 127 bytes.
    EXPECT_EQ(usedUnits(tip, kTipUnits).first, 127u);
    EXPECT_EQ(tip[0], u'速');
}

TEST(FixedText, NeverSplitsASurrogatePair) {
    // 62 'a' then U+1F600 (two units): the pair would straddle the 63-unit limit.
    const std::string text = std::string(62, 'a') + "\xF0\x9F\x98\x80";
    char16_t title[kBalloonTitleUnits];
    fillUTF16(title, kBalloonTitleUnits, text);
    // The pair would take units 63 and 64, so both are left out and the text stops at 62.
    EXPECT_EQ(usedUnits(title, kBalloonTitleUnits).first, 62u);
    EXPECT_EQ(cutForField(text, kBalloonTitleUnits), std::string(62, 'a'));
    // A 65-unit field allows 64 units, exactly 62 plus the pair, so nothing is cut.
    EXPECT_EQ(cutForField(text, 65), text);
}

TEST(FixedText, UTF8RoundTripAndMalformedBytes) {
    const std::string text = "Velmora-VPN 1.1.148 – 账号 \xF0\x9F\x98\x80";
    EXPECT_EQ(utf16ToUTF8(utf8ToUTF16(text)), text);
    // The invalid byte 0xFF becomes a single U+FFFD while its neighbours survive.
    EXPECT_EQ(utf8ToUTF16("a\xFF"
                          "b"),
              u"a\uFFFDb");
    EXPECT_EQ(cutForField("短文本", kBalloonTextUnits), "短文本");
}

}  // namespace
