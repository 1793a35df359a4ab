/*
 * Checks a table that maps text keys to connections it does not own, keeping them in the order of
 * insertion. The tests hold the shared pointers themselves and let some go, since an entry counts
 * only while its connection lives. They read the order through snapshot, as the turn order of
 * agents depends on it.
 */
#include "chat/weak_table.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Conn {
    int id;
};
using Table = chat::WeakTable<Conn>;

std::vector<std::string> keys(Table& table) {
    std::vector<std::string> out;
    // Only living entries appear in a snapshot, so the keys show both order and presence.
    for (auto& [key, conn] : table.snapshot()) out.push_back(key);
    return out;
}

using Keys = std::vector<std::string>;

TEST(WeakTable, KeepsInsertionOrderAndPlaceOnReplace) {
    auto a = std::make_shared<Conn>(Conn{1}), b = std::make_shared<Conn>(Conn{2}), c = std::make_shared<Conn>(Conn{3});
    Table table;
    table.set("1", a);
    table.set("2", b);
    table.set("3", c);
    table.set("1", c);  // replaced in place
    EXPECT_EQ(keys(table), (Keys{"1", "2", "3"}));
    EXPECT_EQ(table.find("1"), c);

    EXPECT_TRUE(table.move_to_end("1"));
    EXPECT_EQ(keys(table), (Keys{"2", "3", "1"}));
    EXPECT_FALSE(table.move_to_end("9"));
}

TEST(WeakTable, LapsedEntriesCountAsAbsent) {
    auto a = std::make_shared<Conn>(Conn{1}), c = std::make_shared<Conn>(Conn{3});
    auto b = std::make_shared<Conn>(Conn{2});
    Table table;
    table.set("1", a);
    table.set("2", b);
    table.set("3", c);
    // Drops the only owner, so entry "2" lapses without any call to the table.
    b.reset();
    EXPECT_EQ(table.find("2"), nullptr);
    EXPECT_FALSE(table.move_to_end("2"));
    EXPECT_EQ(keys(table), (Keys{"1", "3"}));

    // A key whose entry lapsed is new again: it joins the end.
    a.reset();
    auto d = std::make_shared<Conn>(Conn{4});
    table.set("1", d);
    EXPECT_EQ(keys(table), (Keys{"3", "1"}));
}

TEST(WeakTable, EraseOnlyWhenTheEntryHoldsThatConnection) {
    auto a = std::make_shared<Conn>(Conn{1}), b = std::make_shared<Conn>(Conn{2});
    Table table;
    table.set("1", a);
    table.set("1", b);  // taken over
    // A connection that closes late must not remove the one that has since taken over its key.
    EXPECT_FALSE(table.erase_if_holds("1", a.get()));
    EXPECT_EQ(table.find("1"), b);
    EXPECT_TRUE(table.erase_if_holds("1", b.get()));
    EXPECT_EQ(table.find("1"), nullptr);
    EXPECT_FALSE(table.erase_if_holds("1", b.get()));
}

TEST(WeakTable, DeadEntriesThatNobodyLooksAtAreSwept) {
    Table table;
    auto keeper = std::make_shared<Conn>(Conn{0});
    table.set("keeper", keeper);
    for (int i = 0; i < 100000; ++i) {
        // Dies at the end of each round, leaving a dead entry under a key that is never looked up
        // again.
        auto transient = std::make_shared<Conn>(Conn{i});
        table.set(std::to_string(i), transient);
    }
    // No find call could have cleared these keys, so set itself has to drop dead entries as the
    // table grows.
    EXPECT_LT(table.size(), 200u);
    EXPECT_EQ(table.find("keeper"), keeper);
}

}  // namespace
