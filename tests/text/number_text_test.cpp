/*
 * Checks how doubles turn into text, in a general form and a JSON form. Both give the same
 * shortest digits for finite numbers and differ only in how they spell NaN and the infinities. The
 * append variants add to a string that already has content.
 */
#include "text/number_text.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

TEST(NumberText, ShortestDigitsInTheirLayout) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation runs from 0.0001 to just below 1e16, and outside it an exponent of at least
    // two digits is used. Near 1234567890123456.7 doubles lie 0.25 apart, so the stored value ends
    // in .75; one decimal is enough to read it back, hence .8.
    const Case cases[] = {
        {20, "20.0"},
        {19.90, "19.9"},
        {100, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {std::nextafter(1e16, 0.0), "9999999999999998.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {1e100, "1e+100"},
        {1234567890123456.7, "1234567890123456.8"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {-DBL_MAX, "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {DBL_MIN, "2.2250738585072014e-308"},
        {-1e-5, "-1e-05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::number_text(c.value), c.text);
        EXPECT_EQ(text::json_number_text(c.value), c.text);
    }
}

TEST(NumberText, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(text::number_text(nan), "nan");
    // The sign of a NaN is dropped, while that of an infinity is kept.
    EXPECT_EQ(text::number_text(-nan), "nan");
    EXPECT_EQ(text::number_text(inf), "inf");
    EXPECT_EQ(text::number_text(-inf), "-inf");
    EXPECT_EQ(text::json_number_text(nan), "NaN");
    EXPECT_EQ(text::json_number_text(-nan), "NaN");
    EXPECT_EQ(text::json_number_text(inf), "Infinity");
    EXPECT_EQ(text::json_number_text(-inf), "-Infinity");
}

TEST(NumberText, AppendsToExistingText) {
    std::string out = "x=";
    // Each call must leave the earlier text in place: "x=" grows by "2.0" and then by "-inf".
    text::append_json_number_text(out, 2.0);
    text::append_number_text(out, -INFINITY);
    EXPECT_EQ(out, "x=2.0-inf");
}

}  // namespace
