/*
 * Compares the exact text made by write_json and write_json_ascii, including the space after each
 * comma and colon and the order of table keys. The two forms differ in their strings: the first
 * keeps non-ASCII characters, the second escapes them and also breaks up "</". NaN and the
 * infinities are written as words, whereas date and time values raise a JsonError.
 */
#include "text/json.hpp"

#include "value_printer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using text::Array;
using text::Integer;
using text::make_table;
using text::Value;
using text::write_json;
using text::write_json_ascii;

TEST(JsonWriter, ItemTableInTableOrderOnOneLine) {
    const Value item = make_table({{"名称", "手机"},
                                   {"库存", 10},
                                   {"价格", "20.0"},
                                   {"自动回复", Array{"发货", "退货"}},
                                   {"id", "a1"}});
    EXPECT_EQ(write_json(item), R"({"名称": "手机", "库存": 10, "价格": "20.0", "自动回复": ["发货", "退货"], "id": "a1"})");
}

TEST(JsonWriter, Scalars) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Value value;
        std::string json;
    };
    // A double keeps a fraction or exponent, so 20.0 is not written like the integer 20. The
    // limits of the 64-bit types show that the largest unsigned value does not turn into -1.
    const Case cases[] = {
        {Value(), "null"},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {-42, "-42"},
        {std::numeric_limits<long long>::min(), "-9223372036854775808"},
        {std::numeric_limits<unsigned long long>::max(), "18446744073709551615"},
        {Integer("-123456789012345678901234567890"), "-123456789012345678901234567890"},
        {20.0, "20.0"},
        {1e16, "1e+16"},
        {-0.0, "-0.0"},
        {std::nan(""), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
        {Array{}, "[]"},
        {text::Table{}, "{}"},
        {Array{Array{}, make_table({{"a", Array{1, 2.5, Value()}}})}, R"([[], {"a": [1, 2.5, null]}])"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_json(c.value), c.json);
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashAndControls) {
    // The length 9 covers the quote, the backslash and seven control characters; the zero byte is
    // added separately.
    const std::string raw = std::string("\"\\\b\f\n\r\t\x01\x1f", 9) + std::string(1, '\0') +
                            "\x7f/\u2028\u2029中文😀\xed\xa0\x80";
    // The raw literal holds the opening quote of the JSON string, and the closing one ends the
    // ordinary literal after it.
    const std::string expected = R"("\"\\\b\f\n\r\t\u0001\u001f\u0000)"
                                 "\x7f/\u2028\u2029中文😀\xed\xa0\x80\"";
    EXPECT_EQ(write_json(raw), expected);
    EXPECT_EQ(write_json(make_table({{"a\nb", 1}})), R"({"a\nb": 1})");
}

TEST(JsonWriter, AsciiFormEscapesNonAsciiAndClosingTags) {
    // U+0080 is escaped but 0x7f, still ASCII, is not. A slash gets its backslash only right after
    // "<", so "</script>" changes while "<a/>" stays.
    const Value msg = make_table({{"文", "中😀\xed\xa0\x80\u0080\x7f</script>/ <a/>\n"}});
    EXPECT_EQ(write_json_ascii(msg),
              R"({"\u6587": "\u4e2d\ud83d\ude00\ud800\u0080)"
              "\x7f"
              R"(<\/script>/ <a/>\n"})");
}

TEST(JsonWriter, DateAndTimeValuesCannotBeWritten) {
    const Value date_times[] = {text::OffsetDateTime{}, text::LocalDateTime{}, text::LocalDate{}, text::LocalTime{}};
    for (const Value& v : date_times) {
        EXPECT_THROW(write_json(v), text::JsonError);
        // The same value inside an array inside a table shows that the refusal also comes from
        // nested levels.
        EXPECT_THROW(write_json(make_table({{"a", Array{1, v}}})), text::JsonError);
        EXPECT_THROW(write_json_ascii(v), text::JsonError);
    }
}

}  // namespace
