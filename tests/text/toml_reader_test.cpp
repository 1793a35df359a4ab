/*
 * Exercises parse_toml on small documents and compares the resulting table, its key order, or the
 * TomlError with its line and column. Most tests wrap one value as "v = ..." and fetch it with
 * find. Further tests cover which tables a later header or key may extend, how deep nesting may
 * go, and the text that value_text makes from parsed values.
 */
#include "text/toml.hpp"

#include "value_printer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using text::Array;
using text::Integer;
using text::make_table;
using text::parse_toml;
using text::Table;
using text::TomlError;
using text::Value;

// Iterates the table in its own order, so comparing the returned list checks the order as well as
// the names.
std::vector<std::string> keys_of(const Table& t) {
    std::vector<std::string> keys;
    for (const auto& e : t) keys.push_back(e.key);
    return keys;
}

TEST(TomlReader, KeysInFileOrderWithTablesAtTheirFirstHeader) {
    // A table takes its place when first named, even on the way to another: [x.y] puts x before
    // the next header, though [x] itself comes later. Within x the order is y, c, z. The second
    // [[list]] adds an element, so the key goes there and the first stays empty.
    const Table doc = parse_toml(
        "\"名称\" = \"手机\"\n"
        "\"库存\" = 10\n"
        "[x.y]\n"
        "[\"自动回复\"]\n"
        "\"发货\" = \"今天\"\n"
        "\"退货\" = '七天'\n"
        "[x]\n"
        "c = 2\n"
        "[[list]]\n"
        "[x.z]\n"
        "[[list]]\n"
        "\"价格\" = 20\n");
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"名称", "库存", "x", "自动回复", "list"}));
    EXPECT_EQ(keys_of(doc.find("x")->as_table()), (std::vector<std::string>{"y", "c", "z"}));
    EXPECT_EQ(keys_of(doc.find("自动回复")->as_table()), (std::vector<std::string>{"发货", "退货"}));
    EXPECT_EQ(*doc.find("list"), Value(Array{Table{}, make_table({{"价格", 20}})}));
}

TEST(TomlReader, IntegersOfAnySizeAreExact) {
    struct Case {
        std::string toml;
        Integer expected;
    };
    // Underscores are dropped and the base is taken from the prefix. The octal case is a 1 with 21
    // zeros, or 8 to the power of 21, which is 2 to the power of 63 and one more than a signed
    // 64-bit integer holds.
    const Case cases[] = {
        {"+99", 99},
        {"-0", 0},
        {"1_000_000", 1000000},
        {"9223372036854775807", Integer("9223372036854775807")},
        {"-9223372036854775809", Integer("-9223372036854775809")},
        {"123_456_789_012_345_678_901_234_567_890", Integer("123456789012345678901234567890")},
        {"0x1F", 31},
        {"0xdead_BEEF", Integer(0xdeadbeefULL)},
        {"0x1_0000_0000_0000_0000_0000", Integer("0x100000000000000000000")},
        {"0o755", 0755},
        {"0o1_000_000_000_000_000_000_000", Integer(1) << 63},
        {"0b1101", 13},
        {"0b1" + std::string(70, '0'), Integer(1) << 70},
        {"0x" + std::string(16, 'f'), Integer("18446744073709551615")},
    };
    for (const Case& c : cases) {
        const Table doc = parse_toml("v = " + c.toml);
        EXPECT_EQ(*doc.find("v"), Value(c.expected)) << c.toml;
    }
    // Up to 4300 digits, in any base; a longer integer would take too long to convert.
    const std::string digits(4300, '9');
    // The pointer from find is used within this one statement, while the temporary table it points
    // into still exists.
    EXPECT_EQ(parse_toml("v = -" + digits).find("v")->as_integer().str(), "-" + digits);
    EXPECT_THROW(parse_toml("v = " + digits + "9"), TomlError);
    // Each hex digit f is four one-bits, so 4300 of them are 2 to the power of 17200, minus 1. The
    // multiplication binds tighter than the shift.
    EXPECT_EQ(parse_toml("v = 0x" + std::string(4300, 'f')).find("v")->as_integer(), (Integer(1) << 4 * 4300) - 1);
    // Digits are counted as written: 4301 binary digits make a number of only about 1295 decimal
    // digits, yet it is refused.
    EXPECT_THROW(parse_toml("v = 0b" + std::string(4301, '1')), TomlError);
}

TEST(TomlReader, Floats) {
    // Too large a float becomes infinity instead of an error. The last value drops its underscores
    // to 10.01e01, which is 100.1.
    const Table doc = parse_toml("a = 1.50\nb = -0.0\nc = 1e400\nd = -inf\ne = +nan\nf = 6.626e-34\ng = 1_0.0_1e0_1");
    EXPECT_EQ(*doc.find("a"), Value(1.5));
    EXPECT_TRUE(std::signbit(doc.find("b")->as_double()));
    EXPECT_EQ(*doc.find("c"), Value(INFINITY));
    EXPECT_EQ(*doc.find("d"), Value(-INFINITY));
    EXPECT_TRUE(std::isnan(doc.find("e")->as_double()));
    EXPECT_EQ(*doc.find("f"), Value(6.626e-34));
    EXPECT_EQ(*doc.find("g"), Value(100.1));
}

TEST(TomlReader, DatesAndTimesToTheMicrosecond) {
    struct Case {
        std::string_view toml;
        Value expected;
    };
    // Fractions are cut after six digits, not rounded: .9999999 gives 999999 microseconds. Offsets
    // are held in minutes, so -07:30 is -(7 * 60 + 30) = -450. A second of 60 is accepted.
    const Case cases[] = {
        {"1979-05-27T07:32:00Z", text::OffsetDateTime{{1979, 5, 27}, {7, 32, 0, 0}, 0}},
        {"1979-05-27t07:32:00.5z", text::OffsetDateTime{{1979, 5, 27}, {7, 32, 0, 500000}, 0}},
        {"1979-05-27 00:32:00.9999999-07:30", text::OffsetDateTime{{1979, 5, 27}, {0, 32, 0, 999999}, -450}},
        {"2000-02-29T23:59:60-00:00", text::OffsetDateTime{{2000, 2, 29}, {23, 59, 60, 0}, 0}},
        {"1979-05-27T07:32:00.000001", text::LocalDateTime{{1979, 5, 27}, {7, 32, 0, 1}}},
        {"1979-05-27", text::LocalDate{1979, 5, 27}},
        {"07:32:00.1234567", text::LocalTime{7, 32, 0, 123456}},
    };
    for (const Case& c : cases) {
        try {
            // A date may be followed by a space and a time, so the comment after the value checks
            // that a space alone does not start one.
            EXPECT_EQ(*parse_toml("v = " + std::string(c.toml) + " # comment").find("v"), c.expected) << c.toml;
        } catch (const TomlError& e) {
            ADD_FAILURE() << c.toml << ": " << e.what();
        }
    }
    // The year 1900 has no 29 February, being divisible by 100 but not by 400, unlike 2000 above.
    for (std::string_view bad : {"1900-02-29", "2023-04-31", "1979-05-27T24:00:00", "07:32", "07:32:00Z",
                                 "1979-05-27T07:32:00+24:00", "1979-05-27T07:32:00."})
        EXPECT_THROW(parse_toml("v = " + std::string(bad)), TomlError) << bad;
}

TEST(TomlReader, LineEnds) {
    // The line end right after the opening quotes is dropped, and each CR LF inside becomes LF.
    // The backslash at a line's end removes the break and the spaces that follow, joining two and
    // three.
    const Table doc = parse_toml("a = \"\"\"\r\none\r\ntwo\\\r\n   three\"\"\"\r\nb = '''\r\nx\r\ny'''\r\n# note\r\n");
    EXPECT_EQ(doc.find("a")->as_string(), "one\ntwothree");
    EXPECT_EQ(doc.find("b")->as_string(), "x\ny");

    struct Case {
        std::string_view toml;
        int line, column;
    };
    // The reported position is that of the CR itself: in the first case it follows the five
    // characters "a = 1", hence column 6.
    const Case lone_cr[] = {
        {"a = 1\rb = 2", 1, 6},
        {"a = 1 # note\r", 1, 13},
        {"a = \"\"\"x\ry\"\"\"", 1, 9},
        {"a = '''\n中\r'''", 2, 2},
        {"a = [1,\r2]", 1, 8},
    };
    for (const Case& c : lone_cr) {
        try {
            parse_toml(c.toml);
            // ADD_FAILURE, unlike FAIL, does not return, so the later cases still run.
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.toml);
        } catch (const TomlError& e) {
            EXPECT_EQ(std::pair(e.line, e.column), std::pair(c.line, c.column)) << e.what();
        }
    }
}

TEST(TomlReader, ErrorsTellLineAndColumn) {
    struct Case {
        std::string_view toml;
        int line, column;
        std::string_view message;
    };
    // Columns count characters: in the last case the x is character 10, though byte 14. For a
    // header the column is that of the offending key part, the x in [t.x], which the dotted key
    // above already defined. An empty message is found in any text, so those cases check the
    // position alone.
    const Case cases[] = {
        {"\xef\xbb\xbf\"商城名称\" = \"店\"", 1, 1, "byte-order mark"},
        {"a = 1\nb = 2\n  a = 3", 3, 3, "duplicate key 'a'"},
        {"\"商\" = 1\n\"商\" = 2", 2, 1, "duplicate key '商'"},
        {"[t]\nx.y = 1\n[t.x]", 3, 4, "'t.x'"},
        {"商城名称 = 1", 1, 1, ""},
        {"a = \"中文\" x", 1, 10, ""},
    };
    for (const Case& c : cases) {
        try {
            parse_toml(c.toml);
            ADD_FAILURE() << "accepted " << c.toml;
        } catch (const TomlError& e) {
            EXPECT_EQ(std::pair(e.line, e.column), std::pair(c.line, c.column)) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The message has to repeat the position held in the line and column fields.
            EXPECT_NE(std::string(e.what()).find("at line " + std::to_string(c.line) + ", column " +
                                                 std::to_string(c.column)),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(TomlReader, WhichTablesMayStillBeExtended) {
    // A table named on the way to a header may take dotted keys later, and is then defined by them.
    EXPECT_EQ(parse_toml("[a.b.c]\n[a]\nb.d = 1"),
              make_table({{"a", make_table({{"b", make_table({{"c", Table{}}, {"d", 1}})}})}}));
    // The dotted key b.d has defined a.b, so a header for it now counts as a second definition.
    EXPECT_THROW(parse_toml("[a.b.c]\n[a]\nb.d = 1\n[a.b]"), TomlError);
    // Each table of an array of tables starts afresh.
    const Table doc = parse_toml("[[a]]\n[a.b]\nx = 1\n[[a]]\n[a.b]\nx = 2");
    EXPECT_EQ(*doc.find("a"), Value(Array{make_table({{"b", make_table({{"x", 1}})}}),
                                          make_table({{"b", make_table({{"x", 2}})}})}));
    // Repeating [a.b] under the same element is a duplicate, as no new [[a]] lies between.
    EXPECT_THROW(parse_toml("[[a]]\n[a.b]\n[a.b]"), TomlError);
    // An array written as a value is complete and takes no elements from headers; likewise an
    // inline table takes no later subtables.
    EXPECT_THROW(parse_toml("a = [{}]\n[[a]]"), TomlError);
    EXPECT_THROW(parse_toml("a = {b.c = 1}\n[a.b]"), TomlError);
    // Inside its own braces an inline table can still grow: both dotted keys go into the same b.
    EXPECT_EQ(parse_toml("a = {b.c = 1, b.d = 2}"),
              make_table({{"a", make_table({{"b", make_table({{"c", 1}, {"d", 2}})}})}}));
}

TEST(TomlReader, NestingIsBounded) {
    auto arrays = [](int depth) { return "v = " + std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parse_toml(arrays(1000)));
    EXPECT_THROW(parse_toml(arrays(1001)), TomlError);
    EXPECT_THROW(parse_toml("v = " + std::string(1'000'000, '[')), TomlError);

    std::string inline_tables = "v = ";
    // Inline tables count towards the depth limit as well.
    for (int i = 0; i < 1001; ++i) inline_tables += "{a = ";
    EXPECT_THROW(parse_toml(inline_tables + "1" + std::string(1001, '}')), TomlError);

    std::string dotted = "a";
    // A dotted key makes one table per part without any bracket, so it needs the bound too, in
    // plain keys and in both kinds of header.
    for (int i = 0; i < 100'000; ++i) dotted += ".a";
    EXPECT_THROW(parse_toml(dotted + " = 1"), TomlError);
    EXPECT_THROW(parse_toml("[" + dotted + "]"), TomlError);
    EXPECT_THROW(parse_toml("[[" + dotted + "]]"), TomlError);
    // One letter plus 999 times ".a" is 1999 characters and 1000 parts, which is still accepted.
    EXPECT_NO_THROW(parse_toml(dotted.substr(0, 2 * 999 + 1) + " = 1"));
}

// The configuration turns any value into text; these are the forms a store name may take.
TEST(TomlReader, ValueTextOfConfigurationValues) {
    struct Case {
        std::string_view toml, text;
    };
    // Booleans are capitalized, a NaN loses its sign and Z is written as +00:00. A fraction is
    // shown with six digits if there is one, so .5 becomes .500000, and is left out if not.
    // Strings keep their outer spaces.
    const Case cases[] = {
        {"true", "True"},
        {"12", "12"},
        {"0x1F", "31"},
        {"-1_000", "-1000"},
        {"1.50", "1.5"},
        {"-nan", "nan"},
        {"1979-05-27T07:32:00Z", "1979-05-27 07:32:00+00:00"},
        {"1979-05-27T07:32:00.999999999+08:00", "1979-05-27 07:32:00.999999+08:00"},
        {"1979-05-27T07:32:00", "1979-05-27 07:32:00"},
        {"1979-05-27", "1979-05-27"},
        {"00:32:00.5", "00:32:00.500000"},
        {"'  精品  '", "  精品  "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::value_text(*parse_toml("v = " + std::string(c.toml)).find("v")), c.text) << c.toml;
}

}  // namespace
