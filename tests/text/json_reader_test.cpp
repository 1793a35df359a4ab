/*
 * Runs the JSON reader through its two entry points: read_json for text that is already UTF-8, and
 * read_json_bytes for bytes whose encoding has to be detected first. Accepting tests walk a table
 * of inputs and compare each result with an expected Value, while refusing tests require a
 * JsonError. The helper encode builds the UTF-16 and UTF-32 inputs of the byte tests, including
 * broken ones. No state is shared, so the tests can run in any order.
 */
#include "text/json.hpp"

#include "value_printer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using text::Array;
using text::Integer;
using text::JsonError;
using text::make_table;
using text::read_json;
using text::Value;

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(JsonReader, ReadsValues) {
    struct Case {
        std::string_view json;
        Value expected;
    };
    const Case cases[] = {
        {" \t\r\n{\"type\": \"chat\", \"msg\": [1, true, null]} \n",
         make_table({{"type", "chat"}, {"msg", Array{1, true, Value()}}})},
        {"[]", Array{}},
        {"{}", text::Table{}},
        {"-0", 0},
        {"[0, -12, 1E2, 2.5e-1, -0.0, 10e-1]", Array{0, -12, 100.0, 0.25, -0.0, 1.0}},
        {"-9223372036854775809", Integer("-9223372036854775809")},
        {"123456789012345678901234567890", Integer("123456789012345678901234567890")},
        {"[Infinity, -Infinity]", Array{inf, -inf}},
        {"[1e400, -1e400, 1e-400, -1e-400]", Array{inf, -inf, 0.0, -0.0}},
        {"[4.9e-324, 2.5e-324, 1e99999999999999999999999, 0.0000000000000000001e-310]",
         Array{std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min(), inf, 0.0}},
        {"1.00000000000000011102230246251565404236316680908203125", 1.0},  // exactly half-way: to even
        {"1.00000000000000011102230246251565404236316680908203126", std::nextafter(1.0, 2.0)},
        {R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u4E2D")", "\"\\/\b\f\n\r\tAé中"},
        {R"("\ud83d\ude00")", "😀"},
        {R"("\ud800")", "\xed\xa0\x80"},                        // lone surrogates are kept
        {R"("\udc00\ud800x")", "\xed\xb0\x80\xed\xa0\x80x"},
        {R"("\ud800\u0041")", "\xed\xa0\x80" "A"},
        {"\"\xed\xa0\x80 \x7f\u2028\"", "\xed\xa0\x80 \x7f\u2028"},  // generalized UTF-8 input
        {R"({"a": 1, "b": 2, "a": 3})", make_table({{"a", 3}, {"b", 2}})},  // last value, first place
        {R"({"": {"\u0000": ""}})", make_table({{"", make_table({{std::string_view("\0", 1), ""}})}})},
    };
    for (const Case& c : cases) {
        // A JsonError is caught per case and reported with its input, so the remaining cases still
        // run.
        try {
            EXPECT_EQ(read_json(c.json), c.expected) << c.json;
        } catch (const JsonError& e) {
            ADD_FAILURE() << c.json << ": " << e.what();
        }
    }
    // NaN is unequal to itself and -0.0 equals 0.0 as doubles, so these two look at the number's
    // class and sign bit.
    EXPECT_TRUE(std::isnan(read_json("NaN").as_double()));
    EXPECT_TRUE(std::signbit(read_json("-0.0").as_double()));
}

// The limit counts digits alone: a minus sign before 4300 digits is still accepted, and the 4301st
// digit is refused.
TEST(JsonReader, IntegersUpTo4300Digits) {
    const std::string digits(4300, '7');
    EXPECT_EQ(read_json(digits).as_integer().str(), digits);
    EXPECT_EQ(read_json("-" + digits).as_integer().str(), "-" + digits);
    EXPECT_THROW(read_json(digits + "7"), JsonError);
    EXPECT_TRUE(read_json(digits + "7.0").is_double());  // not an integer: no digit limit
}

TEST(JsonReader, RefusesMalformedText) {
    // Inputs holding a zero byte are given with an explicit length, because a string_view made
    // from a pointer alone ends at the first zero. A byte-order mark is refused here, although
    // read_json_bytes accepts one, and the special numbers have just the spellings NaN, Infinity
    // and -Infinity.
    const std::string_view cases[] = {
        "", " ", "\xef\xbb\xbf{}", "{} x", "{}{}", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1: 2}",
        "{'a': 1}", "[1 2]", "01", "-", "--1", "+1", "1.", ".5", "1e", "1e+", "0x10", "-NaN", "nan",
        "inf", "Inf", "-infinity", "tru", "nul", "True", "\"abc", "\"a\tb\"", "\"a\nb\"",
        std::string_view("\"a\0b\"", 5), R"("\x41")", R"("\u12")", R"("\u12g4")", R"("\U0041")", "\"\\",
        "\x80", "\"\xff\"", "\"\xc0\x80\"", "\u00e9", std::string_view("[1]\0", 4), "/* */ 1", "\u3000 1",
    };
    for (std::string_view json : cases) EXPECT_THROW(read_json(json), JsonError) << testing::PrintToString(json);
}

TEST(JsonReader, ErrorsTellWhere) {
    try {
        // Columns count characters, not bytes: on the second line the x follows a space, three
        // characters of key, a colon and a space, which makes it column 7. Counted in bytes it
        // would be 9.
        read_json("{\"a\": 1,\n \"中\": x}");
        FAIL() << "no error";
    } catch (const JsonError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2, column 7"), std::string::npos) << e.what();
    }
}

TEST(JsonReader, NestingIsBounded) {
    auto nested = [](int depth, char open, std::string_view inner, char close) {
        return std::string(depth, open) + std::string(inner) + std::string(depth, close);
    };
    EXPECT_NO_THROW(read_json(nested(1000, '[', "", ']')));
    EXPECT_THROW(read_json(nested(1001, '[', "", ']')), JsonError);
    std::string objects;
    for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
    EXPECT_NO_THROW(read_json(objects + "1" + std::string(1000, '}')));
    // Arrays and objects share one depth count: a single array around 1000 objects is level 1001.
    EXPECT_THROW(read_json("[" + objects + "1" + std::string(1000, '}') + "]"), JsonError);
    // Input this deep has to end in a JsonError, not in an exhausted stack.
    EXPECT_THROW(read_json(std::string(1'000'000, '[')), JsonError);
}

// Encodes code points as UTF-16 or UTF-32 bytes.
std::string encode(std::u32string_view text, int width, bool big_endian) {
    std::string out;
    auto put = [&](std::uint32_t unit) {
        for (int k = 0; k < width; ++k) {
            // Picks the byte to write next: with width 2 the shifts run 8, 0 for big-endian and 0,
            // 8 for little-endian.
            const int shift = 8 * (big_endian ? width - 1 - k : k);
            out.push_back(static_cast<char>(unit >> shift & 0xFF));
        }
    };
    for (char32_t cp : text) {
        // UTF-16 needs two units above U+FFFF. For U+1F600 the remainder is 0xF600, whose upper
        // bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        if (width == 2 && cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            // Nothing is validated here, so a lone surrogate or 0x110000 goes out unchanged.
            // RefusesInvalidEncodings depends on that to build its bad inputs.
            put(cp);
        }
    }
    return out;
}

TEST(JsonBytes, DetectsTheEncoding) {
    const Value expected = make_table({{"type", "中😀"}});
    // This variable may share its name with the namespace: a name in front of :: is looked up
    // among namespaces and types only, so text::read_json_bytes below still resolves.
    const std::u32string text = U"{\"type\": \"中😀\"}";
    const std::u32string marked = U"\uFEFF" + text;
    const std::string inputs[] = {
        "{\"type\": \"中😀\"}",
        "\xef\xbb\xbf{\"type\": \"中😀\"}",
        encode(text, 2, true),  encode(marked, 2, true),
        encode(text, 2, false), encode(marked, 2, false),
        encode(text, 4, true),  encode(marked, 4, true),
        encode(text, 4, false), encode(marked, 4, false),
    };
    for (const std::string& bytes : inputs) {
        try {
            EXPECT_EQ(text::read_json_bytes(bytes), expected) << testing::PrintToString(bytes);
        } catch (const JsonError& e) {
            ADD_FAILURE() << testing::PrintToString(bytes) << ": " << e.what();
        }
    }
    // Short texts: the zero-byte pattern of one UTF-16 character, and plain UTF-8.
    EXPECT_EQ(text::read_json_bytes(std::string("7\0", 2)), Value(7));
    // The literal is split because "\07" would be read as one octal escape, a single byte.
    EXPECT_EQ(text::read_json_bytes(std::string("\0" "7", 2)), Value(7));
    EXPECT_EQ(text::read_json_bytes("7"), Value(7));
    // Twelve bytes are three UTF-32 little-endian units: quote, a, quote.
    EXPECT_EQ(text::read_json_bytes(std::string("\"\0\0\0a\0\0\0\"\0\0\0", 12)), Value("a"));
}

TEST(JsonBytes, RefusesInvalidEncodings) {
    // The bytes ed a0 80, which read_json keeps as a lone surrogate, are refused by
    // read_json_bytes. The cut case leaves 10 of the 12 bytes of "[1]", so its last unit is
    // incomplete.
    const std::string cases[] = {
        "\"\xed\xa0\x80\"",                                  // an encoded surrogate is not UTF-8
        "\"\xff\"",
        "\xef\xbb\xbf\xef\xbb\xbf{}",                        // a second mark is a character
        encode(U"\"\xD800\"", 2, false),                     // unpaired surrogate
        encode(U"\"\xDC00\xD800\"", 2, true),
        encode(U"\"a\"", 2, true) + "x",                     // odd length
        encode(U"[1]", 4, false).substr(0, 10),
        encode(U"\"\x110000\"", 4, true),
        encode(U"\"\xD800\"", 4, false),
        "",
    };
    for (const std::string& bytes : cases)
        EXPECT_THROW(text::read_json_bytes(bytes), JsonError) << testing::PrintToString(bytes);
    // An escaped lone surrogate is fine in any encoding.
    EXPECT_EQ(text::read_json_bytes(encode(U"\"\\ud800\"", 2, false)), Value("\xed\xa0\x80"));
}

}  // namespace
