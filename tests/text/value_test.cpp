#include "text/value.hpp"

#include "value_printer.hpp"

#include <gtest/gtest.h>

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

}  // namespace
