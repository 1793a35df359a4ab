// Messages kept for their receiver: their order, their numbers and their bounds. Time is passed in, so
// nothing here waits.
#include "chat/kept_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using chat::KeptMessages;
using chat::PacingClock;

const PacingClock::time_point start{};

KeptMessages::Message reply(const std::string& text) {
    KeptMessages::Message m;
    m.text = text;
    m.record = "record " + text;
    return m;
}

// The texts that `dialog` would deliver at `now`, oldest first.
std::vector<std::string> drain(KeptMessages& kept, const std::string& dialog, PacingClock::time_point now) {
    std::vector<std::string> texts;
    while (auto next = kept.take(dialog, now)) {
        EXPECT_EQ(next->record, "record " + next->text);
        texts.push_back(next->text);
    }
    return texts;
}

TEST(KeptMessages, DeliversEachDialogsRepliesInOrderAndAFailedOneFirstAgain) {
    KeptMessages kept;
    EXPECT_FALSE(kept.holds("1", start));
    for (const char* text : {"a", "b", "c"}) EXPECT_TRUE(kept.keep("1", reply(text), start));
    EXPECT_TRUE(kept.keep("2", reply("other"), start));
    EXPECT_TRUE(kept.holds("1", start));

    auto first = kept.take("1", start + 1s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "a");
    kept.put_back("1", std::move(*first));  // its delivery failed
    EXPECT_TRUE(kept.keep("1", reply("d"), start + 2s));
    EXPECT_EQ(drain(kept, "1", start + 3s), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_FALSE(kept.holds("1", start + 3s));
    EXPECT_EQ(drain(kept, "2", start + 3s), (std::vector<std::string>{"other"}));
    EXPECT_EQ(kept.bytes(), 0u);
    EXPECT_EQ(kept.dialogs(), 0u);
}

TEST(KeptMessages, AReplyBeyondTheBoundsIsDroppedAndRoomComesBackAsRepliesLeave) {
    // A reply counts its text and its record (here about twice its text) and a little more.
    const std::string kib(1024, 'x');
    const struct {
        const char* name;
        KeptMessages::Policy policy;
        std::vector<std::string> first;  // kept in dialog "1" at start
        std::string next;                // then offered to dialog "1"
        bool kept;
    } cases[] = {
        {"replies per dialog", {2, 1 << 20, 10min, 1 << 20}, {"a", "b"}, "c", false},
        {"within the replies", {3, 1 << 20, 10min, 1 << 20}, {"a", "b"}, "c", true},
        {"bytes per dialog", {50, 5000, 10min, 1 << 20}, {kib, kib}, kib, false},
        {"within the bytes", {50, 7000, 10min, 1 << 20}, {kib, kib}, kib, true},
        {"a reply larger than a dialog holds", {50, 5000, 10min, 1 << 20}, {}, kib + kib + kib, false},
        {"bytes of the server", {50, 1 << 20, 10min, 5000}, {kib, kib}, kib, false},
    };
    for (const auto& c : cases) {
        KeptMessages kept(c.policy);
        for (const std::string& text : c.first) ASSERT_TRUE(kept.keep("1", reply(text), start)) << c.name;
        EXPECT_EQ(kept.keep("1", reply(c.next), start + 1s), c.kept) << c.name;
        std::vector<std::string> expected = c.first;
        if (c.kept) expected.push_back(c.next);
        EXPECT_EQ(drain(kept, "1", start + 1s), expected) << c.name;
        // Delivered replies make room again.
        EXPECT_TRUE(kept.keep("1", reply("again"), start + 2s)) << c.name;
    }
}

TEST(KeptMessages, TheServerBoundCountsEveryDialog) {
    const std::string kib(1024, 'x');
    KeptMessages kept({50, 1 << 20, 10min, 7000});
    EXPECT_TRUE(kept.keep("1", reply(kib), start));
    EXPECT_TRUE(kept.keep("2", reply(kib), start));
    EXPECT_TRUE(kept.keep("3", reply(kib), start));
    EXPECT_FALSE(kept.keep("4", reply(kib), start));
    EXPECT_EQ(drain(kept, "2", start), (std::vector<std::string>{kib}));
    EXPECT_TRUE(kept.keep("4", reply(kib), start));
}

TEST(KeptMessages, AReplyThatOutstayedIsNeitherDeliveredNorCounted) {
    const std::string kib(1024, 'x');
    KeptMessages kept({50, 1 << 20, 10min, 7000});
    EXPECT_TRUE(kept.keep("1", reply("early"), start));
    EXPECT_TRUE(kept.keep("1", reply("late"), start + 5min));
    EXPECT_TRUE(kept.keep("2", reply(kib), start));
    EXPECT_TRUE(kept.keep("3", reply(kib), start));
    EXPECT_EQ(drain(kept, "1", start + 10min), (std::vector<std::string>{"late"}));
    EXPECT_FALSE(kept.holds("2", start + 10min));

    // Replies that outstayed in dialogs nobody takes up again make room for the server all the same.
    EXPECT_TRUE(kept.keep("4", reply(kib), start + 10min));
    EXPECT_TRUE(kept.keep("5", reply(kib), start + 10min));
    EXPECT_TRUE(kept.keep("6", reply(kib), start + 10min));
    EXPECT_EQ(kept.dialogs(), 3u);
}

}  // namespace
