/*
 * Checks the text that value_text gives for each kind of value: scalars, dates and times stand
 * bare, while arrays and tables come out in a JSON-like form on one line.
 */
#include "text/toml.hpp"

#include "value_printer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using text::Value;

TEST(ValueText, EachKindAsTheConfigurationHoldsIt) {
    struct Case {
        Value value;
        std::string text;
    };
    // The last number of an OffsetDateTime is its offset in minutes, so -330 prints as -05:30. A
    // time's last number is microseconds, padded to six digits (1 gives .000001) and left out when
    // 0.
    const Case cases[] = {
        {" 店 ", " 店 "},
        {12, "12"},
        {-31, "-31"},
        {text::Integer("123456789012345678901234567890"), "123456789012345678901234567890"},
        {1.5, "1.5"},
        {1e16, "1e+16"},
        {std::nan(""), "nan"},
        {-INFINITY, "-inf"},
        {true, "True"},
        {false, "False"},
        {text::OffsetDateTime{{1979, 5, 27}, {7, 32, 0, 0}, 0}, "1979-05-27 07:32:00+00:00"},
        {text::OffsetDateTime{{1979, 5, 27}, {0, 32, 0, 999999}, -330}, "1979-05-27 00:32:00.999999-05:30"},
        {text::OffsetDateTime{{1, 1, 1}, {0, 0, 0, 500000}, 60}, "0001-01-01 00:00:00.500000+01:00"},
        {text::LocalDateTime{{1979, 5, 27}, {7, 32, 0, 1}}, "1979-05-27 07:32:00.000001"},
        {text::LocalDate{2024, 2, 29}, "2024-02-29"},
        {text::LocalTime{7, 32, 0, 0}, "07:32:00"},
        {text::LocalTime{23, 59, 60, 120000}, "23:59:60.120000"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::value_text(c.value), c.text);
}

TEST(ValueText, ArraysAndTablesOnOneLine) {
    EXPECT_EQ(text::value_text(text::Array{"a", 1}), R"(["a", 1])");
    const Value table = text::make_table({{"when", text::LocalDate{2024, 1, 2}}, {"s", "x\ny"}});
    // Inside a table the date gains quotes, and the newline is expected as a backslash and an n.
    EXPECT_EQ(text::value_text(table), R"({"when": "2024-01-02", "s": "x\ny"})");
}

}  // namespace
