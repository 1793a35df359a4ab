/*
 * Pins down the two conversions for item values: stock_integer, which yields an integer of any
 * size, and price_text, which yields the shortest text of a double. Accepted values are listed
 * with the text they must give, and refused ones must throw ConversionError. Text input for both
 * may have white space around it, single underscores between digits and digits beyond ASCII,
 * whereas numbers and booleans convert directly.
 */
#include "storefront/item_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using storefront::ConversionError;
using text::Integer;
using text::Value;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

struct StockCase {
    Value value;
    // Compared as text because a stock may exceed the built-in integer types.
    std::string expected;  // decimal digits
};

TEST(StockInteger, ConvertsEveryAcceptedForm) {
    // Floats are cut toward zero, so -3.99 gives -3 and -0.5 gives 0 without a sign.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: the literal is already ...992
    // before stock_integer sees it.
    const StockCase cases[] = {
        {Value(10), "10"},
        {Value(Integer("123456789012345678901234567890")), "123456789012345678901234567890"},
        {Value(3.99), "3"},
        {Value(-3.99), "-3"},
        {Value(-0.5), "0"},
        {Value(9007199254740993.0), "9007199254740992"},
        {Value(true), "1"},
        {Value(false), "0"},
        {Value(" 12 "), "12"},
        {Value("\u3000\t12\u3000"), "12"},       // ideographic space and tab around it
        {Value("+5"), "5"},
        {Value("-5"), "-5"},
        {Value("007"), "7"},
        {Value("010"), "10"},                    // leading zeros are not an octal prefix
        {Value("1_000"), "1000"},
        {Value("１２"), "12"},                   // full-width digits
        {Value("١٢"), "12"},                     // Arabic-Indic digits
        {Value("1_２"), "12"},                   // underscore between mixed digits
        {Value("-0"), "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storefront::stock_integer(c.value).str(), c.expected) << text::kind_name(c.value);
    }
}

// The nearest double to 1e300 is not a power of ten, so its exact value shows other digits after
// the first seventeen. The result has to be that exact value, not 1 followed by 300 zeros. In the
// same way -2^70 must come out to the last digit.
TEST(StockInteger, LargeFloatGivesItsExactInteger) {
    const std::string digits = storefront::stock_integer(Value(1e300)).str();
    EXPECT_EQ(digits.size(), 301u);
    EXPECT_EQ(digits.substr(0, 20), "10000000000000000525");
    EXPECT_EQ(storefront::stock_integer(Value(-std::ldexp(1.0, 70))).str(), "-1180591620717411303424");
    EXPECT_EQ(storefront::stock_integer(Value(std::numeric_limits<double>::max())).str().size(), 309u);
}

TEST(StockInteger, LongestAcceptedText) {
    // 4300 digits are the most that a text may have; one more is refused even though the number
    // itself would be valid.
    const std::string digits(4300, '9');
    EXPECT_EQ(storefront::stock_integer(Value(digits)).str(), digits);
    EXPECT_THROW(storefront::stock_integer(Value(digits + "9")), ConversionError);
}

TEST(StockInteger, RefusesEverythingElse) {
    text::Table table;
    table.set("a", Value(1));
    // A text has to be a whole number as written: "12.0" is refused although the float 3.99 is
    // accepted and cut. An underscore needs a digit on both sides, a sign may appear once and must
    // be followed by a digit, and infinities and NaN have no integer value.
    const Value cases[] = {
        Value(inf), Value(-inf), Value(nan_value),
        Value(""), Value("   "), Value("\u3000"),
        Value("3.5"), Value("12.0"), Value("1e3"), Value("0x10"), Value("12个"), Value("1__0"),
        Value("_1"), Value("1_"), Value("+-1"), Value("+"), Value("1 2"), Value("+_1"),
        Value("\u200b12"),  // a zero-width space is not white space
        Value(text::Array{Value(1)}), Value(table), Value(text::LocalDate{2025, 1, 31}),
    };
    for (const auto& value : cases) {
        EXPECT_THROW(storefront::stock_integer(value), ConversionError) << text::kind_name(value);
    }
}

struct PriceCase {
    Value value;
    std::string expected;
};

// The text is the shortest that reads back as the same double, with ".0" added to whole numbers.
// Near 1234567890123456.7 doubles lie 0.25 apart, so the nearest is ...456.75, and one decimal is
// enough to name it: ...456.8.
TEST(PriceText, ConvertsAndWritesTheShortestText) {
    // Integers round to the nearest double, and ties go to the even one: 9007199254740993 lies
    // halfway between ...992 and ...994 and gives ...992, while ...995 gives ...996. A text beyond
    // the range becomes inf, one too small becomes 0.0, and a zero mantissa stays zero however
    // large its exponent. Exponents are written from 1e16 upwards and for small values such as
    // 0.00001, with at least two digits.
    const PriceCase cases[] = {
        {Value(20), "20.0"},
        {Value(19.90), "19.9"},
        {Value(100), "100.0"},
        {Value(0), "0.0"},
        {Value(-0.0), "-0.0"},
        {Value(1e16), "1e+16"},
        {Value(0.00001), "1e-05"},
        {Value(1.5e-7), "1.5e-07"},
        {Value(inf), "inf"},
        {Value(-inf), "-inf"},
        {Value(nan_value), "nan"},
        {Value(true), "1.0"},
        {Value(false), "0.0"},
        {Value(Integer("9007199254740993")), "9007199254740992.0"},  // ties to even
        {Value(Integer("9007199254740995")), "9007199254740996.0"},
        {Value(Integer("-9007199254740993")), "-9007199254740992.0"},
        {Value(Integer(1) << 1000), "1.0715086071862673e+301"},
        {Value("19.90"), "19.9"},
        {Value("  19.90\u3000"), "19.9"},
        {Value(".5"), "0.5"},
        {Value("5."), "5.0"},
        {Value("-1.5E+3"), "-1500.0"},
        {Value("1_000.000_1"), "1000.0001"},
        {Value("1e1_0"), "10000000000.0"},
        {Value("１９.９"), "19.9"},
        {Value("inf"), "inf"},
        {Value("-Infinity"), "-inf"},
        {Value("+NaN"), "nan"},
        {Value("-nan"), "nan"},
        {Value("1e400"), "inf"},
        {Value("-1e400"), "-inf"},
        {Value("1e-400"), "0.0"},
        {Value("0e999999999999999999999"), "0.0"},
        {Value("0.1e-323"), "0.0"},  // below half the smallest double
        {Value("5e-324"), "5e-324"},
        {Value("1234567890123456.7"), "1234567890123456.8"},
        {Value("9007199254740993"), "9007199254740992.0"},
        {Value("1.7976931348623157e308"), "1.7976931348623157e+308"},
        // a long mantissa just above the halfway point between 1 and the next double
        {Value("1.00000000000000011102230246251565404236316680908203125000000001"), "1.0000000000000002"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storefront::price_text(c.value), c.expected) << text::kind_name(c.value);
    }
}

TEST(PriceText, RefusesEverythingElse) {
    // The whole text has to match. Hexadecimal, "nan(1)" and a partial word such as "infin" are
    // refused, though C's strtod would read at least the start of them. Digits are required
    // somewhere in the mantissa and after an "e", and an underscore may not touch the point. The
    // integer 2^1024 throws, unlike the text "1e400", which gives inf.
    const Value cases[] = {
        Value(""), Value(" "), Value("0x10"), Value("19,9"), Value("19.9元"), Value("."), Value("e5"),
        Value("1e"), Value("1e+"), Value("1_.5"), Value("1._5"), Value("1__0"), Value("in_f"),
        Value("nan(1)"), Value("infin"), Value("++1"), Value("1 000"),
        Value(Integer(1) << 1024),  // beyond the double range
        Value(text::Array{}), Value(text::Table{}), Value(text::LocalTime{9, 30, 0, 0}),
    };
    for (const auto& value : cases) {
        EXPECT_THROW(storefront::price_text(value), ConversionError) << text::kind_name(value);
    }
}

}  // namespace
