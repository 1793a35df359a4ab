#include "text/value.hpp"

#include "value_printer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using text::Table;

std::vector<std::string> keys_of(const Table& t) {
    std::vector<std::string> keys;
    for (const auto& e : t) keys.push_back(e.key);
    return keys;
}

// Small tables are scanned and large ones indexed; both must behave alike.
class TableSizes : public testing::TestWithParam<int> {};

TEST_P(TableSizes, KeepsOrderReplacesInPlaceAndErases) {
    const int n = GetParam();
    Table t;
    for (int i = 0; i < n; ++i) t.set("k" + std::to_string(i), i);
    t.set("k0", "again");  // keeps its place
    ASSERT_EQ(t.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(keys_of(t).front(), "k0");
    EXPECT_EQ(t.find("k0")->as_string(), "again");
    for (int i = 1; i < n; ++i) ASSERT_EQ(*t.find("k" + std::to_string(i)), text::Value(i)) << i;
    EXPECT_EQ(t.find("absent"), nullptr);

    EXPECT_TRUE(t.erase("k1"));
    EXPECT_FALSE(t.erase("k1"));
    EXPECT_FALSE(t.contains("k1"));
    EXPECT_EQ(keys_of(t)[1], "k2");  // later keys moved up
    EXPECT_EQ(*t.find("k" + std::to_string(n - 1)), text::Value(n - 1));

    Table copy = t;  // a copy finds its own entries
    copy.set("k2", "changed");
    copy.set("new", true);
    EXPECT_EQ(copy.find("k2")->as_string(), "changed");
    EXPECT_EQ(*t.find("k2"), text::Value(2));
    EXPECT_FALSE(t.contains("new"));
    EXPECT_EQ(keys_of(copy).back(), "new");
}

INSTANTIATE_TEST_SUITE_P(Small, TableSizes, testing::Values(3, 16));
INSTANTIATE_TEST_SUITE_P(Large, TableSizes, testing::Values(17, 40, 5000));

TEST(Table, EqualityIgnoresHowTheTableWasBuilt) {
    Table a, b;
    for (int i = 0; i < 30; ++i) a.set(std::to_string(i), i);
    for (int i = 0; i < 31; ++i) b.set(std::to_string(i), i);
    EXPECT_FALSE(a == b);
    b.erase("30");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(text::make_table({{"a", 1}, {"b", 2}}) == text::make_table({{"b", 2}, {"a", 1}}));
}

// Names that the standard library's unkeyed string hash puts into the first `window` of `slots`
// index slots: what someone outside could choose to pile a message's members up in one place.
std::vector<std::string> names_crowded_by_an_unkeyed_hash(std::size_t count, std::size_t slots, std::size_t window) {
    std::vector<std::string> names;
    for (std::uint64_t n = 0; names.size() < count; ++n) {
        std::string name = "m" + std::to_string(n);
        if ((std::hash<std::string_view>{}(name) & (slots - 1)) < window) names.push_back(std::move(name));
    }
    return names;
}

TEST(Table, NamesCrowdedUnderAnUnkeyedHashSpreadOverTheIndex) {
    constexpr std::size_t slots = 4096;  // the index of a table of 2,000 keys
    const std::vector<std::string> names = names_crowded_by_an_unkeyed_hash(2000, slots, 64);
    std::set<std::uint64_t> used;
    for (const std::string& name : names) used.insert(text::detail::key_hash(name) & (slots - 1));
    // About 1,585 slots for 2,000 names spread at random; at most 64 under the unkeyed hash.
    EXPECT_GT(used.size(), 1200u);
    EXPECT_EQ(text::detail::key_hash(names[0]), text::detail::key_hash(std::string(names[0])));

    Table table;
    for (std::size_t i = 0; i < names.size(); ++i) table.set(names[i], static_cast<int>(i));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const text::Value* found = table.find(names[i]);
        ASSERT_NE(found, nullptr) << names[i];
        EXPECT_EQ(*found, text::Value(static_cast<int>(i))) << names[i];
    }
    EXPECT_EQ(table.find("m-1"), nullptr);
    EXPECT_EQ(keys_of(table), names);
}

}  // namespace
