// Counting events per remote address: the leaking allowance, the bounded table, and the delays of
// failed logins and new dialogs. Time is passed in, so nothing here waits.
#include "chat/address_pacing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using chat::AddressMeter;
using chat::DialogPacing;
using chat::LoginThrottle;
using chat::PacingClock;

const PacingClock::time_point start{};

TEST(AddressMeter, AnAddressStandsOverItsAllowanceUntilItLeaksAway) {
    AddressMeter meter({5, 10min, 100});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(meter.add("a", start), 0) << i;
    EXPECT_EQ(meter.over("a", start), 1);  // the next one would stand over
    EXPECT_EQ(meter.add("a", start), 1);
    EXPECT_EQ(meter.add("a", start), 2);
    EXPECT_EQ(meter.over("b", start), 0) << "other addresses are not counted with it";

    // One event leaks away every two minutes.
    EXPECT_DOUBLE_EQ(meter.over("a", start + 2min), 2);
    EXPECT_DOUBLE_EQ(meter.over("a", start + 5min), 0.5);
    EXPECT_EQ(meter.over("a", start + 6min), 0);
    EXPECT_EQ(meter.add("a", start + 6min), 0);
    EXPECT_EQ(meter.leak_time(1), 2min);
    EXPECT_EQ(meter.leak_time(2.5), 5min);
}

TEST(AddressMeter, KeepsWithinItsAllowanceWhenEventsComeNoFasterThanTheyLeak) {
    AddressMeter meter({60, 1min, 100});
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(meter.add("proxy", start + i * 1s), 0) << i;
}

TEST(AddressMeter, ForgetsQuietAddressesAndHoldsAtMostItsCapacity) {
    AddressMeter meter({1, 1min, 3});
    meter.add("a", start);
    meter.add("b", start);
    meter.add("c", start);
    EXPECT_EQ(meter.size(), 3u);
    meter.add("a", start);  // heard from again: now the most recent
    meter.add("d", start);  // makes room by dropping "b", the least recent
    EXPECT_EQ(meter.size(), 3u);
    EXPECT_EQ(meter.over("a", start), 2);
    EXPECT_EQ(meter.over("b", start), 0) << "a held \"b\" would stand at 1";

    // Once their counts have leaked away, quiet addresses are dropped when the table is next used.
    meter.over("e", start + 2min);
    EXPECT_EQ(meter.size(), 0u);

    // Many addresses never grow the table past its capacity.
    for (int i = 0; i < 1000; ++i) meter.add("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), start);
    EXPECT_EQ(meter.size(), 3u);
}

TEST(LoginThrottle, FailuresOverTheAllowanceDelayTheNextAttemptDoublingUpToTheLongest) {
    LoginThrottle throttle;  // the standard numbers
    const struct {
        int failures;
        PacingClock::duration delay;
    } table[] = {{0, 0s}, {4, 0s}, {5, 1s}, {6, 2s}, {7, 4s}, {8, 8s}, {9, 16s}, {10, 30s}, {30, 30s}};
    for (const auto& row : table) {
        LoginThrottle fresh;
        for (int i = 0; i < row.failures; ++i) fresh.failed("192.0.2.1", start);
        EXPECT_EQ(fresh.delay("192.0.2.1", start), row.delay) << row.failures << " failures";
        EXPECT_EQ(fresh.delay("192.0.2.2", start), 0s) << "another address";
    }

    // Five failures are forgotten one by one, one every two minutes.
    for (int i = 0; i < 6; ++i) throttle.failed("192.0.2.1", start);
    EXPECT_EQ(throttle.delay("192.0.2.1", start), 2s);
    EXPECT_EQ(throttle.delay("192.0.2.1", start + 2min), 1s);
    EXPECT_EQ(throttle.delay("192.0.2.1", start + 4min), 0s);
    EXPECT_EQ(throttle.failures().size(), 1u);
    EXPECT_EQ(throttle.delay("192.0.2.9", start + 12min), 0s);
    EXPECT_EQ(throttle.failures().size(), 0u);
}

// Attempts arriving together (on parallel connections) count at once and are answered one after
// another: once the delays reach the longest, one answer per longest delay.
TEST(LoginThrottle, ParallelAttemptsCountAtOnceAndWaitOneAfterAnother) {
    LoginThrottle throttle;  // 5 free, then 1 s, 2 s, 4 s, 8 s, 16 s, 30 s, 30 s ...
    std::vector<PacingClock::duration> waits;
    for (int i = 0; i < 12; ++i) waits.push_back(throttle.admit("192.0.2.1", start));
    const std::vector<PacingClock::duration> expected = {0s, 0s, 0s, 0s, 0s, 1s, 3s, 7s, 15s, 31s, 61s, 91s};
    EXPECT_EQ(waits, expected);
    EXPECT_EQ(throttle.admit("192.0.2.2", start), 0s) << "another address";

    // A right password takes its attempt back; a later attempt waits behind those booked.
    LoginThrottle right;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(right.admit("192.0.2.1", start), 0s);
        right.succeeded("192.0.2.1", start);
    }
    for (int i = 0; i < 6; ++i) right.admit("192.0.2.1", start);
    EXPECT_EQ(right.admit("192.0.2.1", start + 500ms), 2500ms);
}

TEST(DialogPacing, DialogsOverTheAllowanceWaitTheirTurnsOneLeakApart) {
    DialogPacing pacing;  // 60 a minute
    for (int i = 0; i < 60; ++i) ASSERT_EQ(pacing.delay("proxy", start), 0s) << i;
    EXPECT_EQ(pacing.delay("proxy", start), 1s);
    EXPECT_EQ(pacing.delay("proxy", start), 2s);
    EXPECT_EQ(pacing.delay("proxy", start), 3s);
    EXPECT_EQ(pacing.delay("other", start), 0s);
    // Half a second later the next turn is half a second closer.
    EXPECT_EQ(pacing.delay("proxy", start + 500ms), 3500ms);
}

}  // namespace
