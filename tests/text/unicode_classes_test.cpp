#include "text/unicode_classes.hpp"

#include <gtest/gtest.h>

namespace {

using text::unicode::decimal_digit_value;
using text::unicode::is_white_space;

// On Linux the answers come from ICU, so this holds the table against ICU for every code point;
// on Windows the table is the answer itself.
TEST(UnicodeClasses, TableAgreesWithTheSystemOnEveryCodePoint) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no ICU: the table answers there";
#endif
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(text::unicode::table_decimal_digit_value(c), decimal_digit_value(c)) << std::hex << "U+" << unsigned(c);
        ASSERT_EQ(text::unicode::table_is_white_space(c), is_white_space(c)) << std::hex << "U+" << unsigned(c);
    }
}

// What Windows' own digit folding gets wrong must come out right in both builds.
TEST(UnicodeClasses, DigitsAndWhiteSpace) {
    const struct {
        char32_t c;
        int digit;
        bool space;
    } cases[] = {
        {U'7', 7, false},      {U'\u0669', 9, false},   {U'\uFF10', 0, false},    {U'\U0001D7CE', 0, false},
        {U'\U0001FBF9', 9, false}, {U'\u00B2', -1, false}, {U'\u2460', -1, false}, {U'\u4E03', -1, false},
        {U'\u002F', -1, false}, {U'\u003A', -1, false},  {U' ', -1, true},         {U'\u3000', -1, true},
        {U'\u0085', -1, true},  {U'\u200B', -1, false},  {U'\uFEFF', -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_digit_value(c.c), c.digit) << std::hex << "U+" << unsigned(c.c);
        EXPECT_EQ(is_white_space(c.c), c.space) << std::hex << "U+" << unsigned(c.c);
    }
}

}  // namespace
