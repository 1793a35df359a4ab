/*
 * Checks how an answer table is built from a decoded value and how a keyword is looked up in it.
 * The building tests pass a Value through AnswerTable::from_value and compare entries() with an
 * ordered list of pairs, so contents and order both count. The lookup tests fill a table with
 * set() and probe it with find(). Both halves rest on one notion of equal keywords, in which
 * numbers and booleans compare by numeric value while text stays apart from them.
 */
#include "storefront/catalogue.hpp"
#include "storefront/item_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using storefront::AnswerTable;
using text::Array;
using text::Integer;
using text::Table;
using text::Value;

// The entries of the answer table made from `value`.
std::vector<std::pair<Value, Value>> entries_of(const Value& value) {
    return AnswerTable::from_value(&value).entries();
}

// Builds the two-element array in which a keyword and its answer are written in a list. Both parts
// are of type Value, so literals, numbers and dates convert at the call.
Value pair(Value keyword, Value answer) {
    return Array{std::move(keyword), std::move(answer)};
}

TEST(AnswerTableFromValue, EmptyOrFalseValuesGiveAnEmptyTable) {
    // A null pointer stands for no value at all and gives the same result as the empty values
    // below.
    EXPECT_TRUE(AnswerTable::from_value(nullptr).entries().empty());
    // Zero of either sign counts as empty; 1, NaN and true are refused further down.
    const Value cases[] = {Value(Table{}), Value(Array{}), Value(""), Value(0), Value(0.0), Value(-0.0), Value(false)};
    for (const auto& value : cases) EXPECT_TRUE(entries_of(value).empty()) << text::kind_name(value);
}

TEST(AnswerTableFromValue, TableIsCopiedInOrder) {
    const Value table = text::make_table({{"发货", "48小时内"}, {"退货", Value(7)}});
    const auto entries = entries_of(table);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], std::make_pair(Value("发货"), Value("48小时内")));
    EXPECT_EQ(entries[1], std::make_pair(Value("退货"), Value(7)));
}

TEST(AnswerTableFromValue, PairsOfEveryForm) {
    const Value pairs = Array{
        pair("发货", "A"),
        Value("好的"),                                     // two characters: 好 answers 的
        Value(text::make_table({{"尺码", 1}, {"M", 2}})),  // two keys: the first answers with the second
        pair("发货", "B"),                                 // a repeated keyword keeps its place
        pair("退货", "C"),
        pair(text::LocalDate{2025, 1, 1}, "新年"),
    };
    const auto entries = entries_of(pairs);
    // Six elements give five entries: 发货 is set to A by the first element and to B by the fourth,
    // so B stands at the front of the list.
    const std::vector<std::pair<Value, Value>> expected = {
        {"发货", "B"}, {"好", "的"}, {"尺码", "M"}, {"退货", "C"}, {text::LocalDate{2025, 1, 1}, "新年"}};
    EXPECT_EQ(entries, expected);
}

TEST(AnswerTableFromValue, NumbersAndBooleansEqualAsNumbersAreOneKeyword) {
    const Value pairs = Array{pair(1, "a"), pair(1.0, "b"), pair(true, "c"), pair(0, "d"), pair(-0.0, "e"),
                              pair(false, "f"), pair("1", "g")};
    const auto entries = entries_of(pairs);
    // 1, 1.0 and true share one entry whose answer goes from a to b to c; 0, -0.0 and false end at
    // f in the same way. The text "1" remains a third entry.
    const std::vector<std::pair<Value, Value>> expected = {{1, "c"}, {0, "f"}, {"1", "g"}};
    EXPECT_EQ(entries, expected);
}

TEST(AnswerTableFromValue, RefusesWhatIsNoAnswerTable) {
    const double nan_value = std::numeric_limits<double>::quiet_NaN();
    // An element must split into exactly two parts, so arrays or texts of one or three parts and a
    // table with one key fail, as does an array or table used as keyword. The last case puts a
    // good pair before the bad 3: one bad element refuses the whole list.
    const Value cases[] = {
        Value("x"), Value(1), Value(nan_value), Value(true), Value(text::LocalTime{}),
        Value(Array{Value(1)}),
        Value(Array{Value(true)}),
        Value(Array{Value(Array{Value("a")})}),
        Value(Array{Value(Array{Value("a"), Value("b"), Value("c")})}),
        Value(Array{Value("abc")}),
        Value(Array{Value("a")}),
        Value(Array{Value(text::make_table({{"a", 1}}))}),
        Value(Array{pair(Array{Value("a")}, "b")}),
        Value(Array{pair(Table{}, "b")}),
        Value(Array{pair("ok", "fine"), Value(3)}),
    };
    for (const auto& value : cases) {
        EXPECT_THROW(AnswerTable::from_value(&value), storefront::ConversionError) << text::kind_name(value);
    }
}

TEST(AnswerTableFind, MatchesByValueEquality) {
    AnswerTable table;
    table.set("发货", "A");
    table.set(Integer(1), "one");
    table.set(2.5, "two and a half");
    table.set(Integer("123456789012345678901234567890"), "big");
    table.set(text::LocalDate{2025, 1, 1}, "date");

    struct Case {
        Value keyword;
        const char* answer;  // nullptr: no answer
    };
    // 1, 1.0 and true all reach the entry set under the integer 1, while false would need an entry
    // for zero. NaN equals nothing, and the empty Value() finds nothing rather than throwing.
    const Case cases[] = {
        {"发货", "A"},
        {"发", nullptr},
        {"1", nullptr},  // a text never equals a number
        {1, "one"},
        {1.0, "one"},
        {true, "one"},
        {false, nullptr},
        {2.5, "two and a half"},
        {Integer("123456789012345678901234567890"), "big"},
        {1.2345678901234568e29, nullptr},  // the nearest double is not the integer itself
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
        {Value(), nullptr},
        {text::LocalDate{2025, 1, 1}, "date"},
    };
    for (const auto& c : cases) {
        const Value* answer = table.find(c.keyword);
        if (c.answer == nullptr) {
            EXPECT_EQ(answer, nullptr) << text::kind_name(c.keyword);
        } else {
            // Stops the test on null, since the next line dereferences the pointer.
            ASSERT_NE(answer, nullptr) << text::kind_name(c.keyword);
            EXPECT_EQ(*answer, Value(c.answer));
        }
    }
}

// A double holds 2^80 exactly but not 2^80 + 1, which would round to 2^80. Comparing after a
// conversion to double would therefore match the wrong integer, so both directions are tried: a
// stored integer probed with a double, and a stored double probed with integers.
TEST(AnswerTableFind, BigIntegersCompareWithDoublesExactly) {
    AnswerTable table;
    table.set(Integer(1) << 80, "2^80");
    ASSERT_NE(table.find(std::ldexp(1.0, 80)), nullptr);
    EXPECT_EQ(table.find(Value((Integer(1) << 80) + 1)), nullptr);
    AnswerTable by_double;
    by_double.set(std::ldexp(1.0, 80), "2^80");
    EXPECT_NE(by_double.find(Value(Integer(1) << 80)), nullptr);
    EXPECT_EQ(by_double.find(Value((Integer(1) << 80) + 1)), nullptr);
}

// An array or table cannot be a keyword, so find() throws instead of returning the null that means
// no match.
TEST(AnswerTableFind, ArrayOrTableKeywordThrows) {
    AnswerTable table;
    table.set("a", "b");
    EXPECT_THROW(table.find(Value(Array{})), std::invalid_argument);
    EXPECT_THROW(table.find(Value(Table{})), std::invalid_argument);
}

}  // namespace
