/*
 * Keeps a leaking bucket per address, in a list ordered by last add() with an index from address
 * to list position. Leakage is worked out on demand from the time since a bucket was last brought
 * up to date, so no timer runs. add() and over() first clear the front of the list, then leak the
 * address's own bucket; only add() creates a bucket or moves it to the back.
 */
#include "store/address_meter.hpp"

#include <algorithm>

namespace store {

double AddressMeter::level_at(const Bucket& bucket, PacingClock::time_point now) const {
    // With an allowance of 10 per 60 s, a level of 8 falls to 3 after 30 s: 8 - 0.5 * 10. A `now`
    // before `at` leaks nothing.
    const std::chrono::duration<double> elapsed = now - bucket.at;
    const std::chrono::duration<double> window = policy_.window;
    return std::max(0.0, bucket.level - std::max(0.0, elapsed / window) * policy_.allowance);
}

AddressMeter::Order::iterator AddressMeter::leaked(const std::string& address, PacingClock::time_point now) {
    auto found = index_.find(address);
    if (found == index_.end()) return order_.end();
    Bucket& bucket = *found->second;
    bucket.level = level_at(bucket, now);
    // `at` never moves back, or the same stretch of time would leak twice.
    bucket.at = std::max(bucket.at, now);
    return found->second;
}

void AddressMeter::make_room(PacingClock::time_point now, std::size_t arriving) {
    while (!order_.empty() &&
           (index_.size() + arriving > policy_.capacity || level_at(order_.front(), now) == 0)) {
        // The index key is a view of the bucket's own address, so it must go before the bucket
        // does.
        index_.erase(order_.front().address);
        order_.pop_front();
    }
}

double AddressMeter::add(const std::string& address, PacingClock::time_point now, double amount) {
    make_room(now, 0);
    auto bucket = leaked(address, now);
    if (bucket == order_.end()) {
        make_room(now, 1);
        order_.push_back(Bucket{address, 0, now});
        bucket = std::prev(order_.end());
        index_.emplace(bucket->address, bucket);
    } else {
        // Splicing moves the node itself, so the iterator in index_ stays valid.
        order_.splice(order_.end(), order_, bucket);
    }
    bucket->level += amount;
    return std::max(0.0, bucket->level - policy_.allowance);
}

void AddressMeter::take_back(const std::string& address, PacingClock::time_point now) {
    auto bucket = leaked(address, now);
    if (bucket != order_.end()) bucket->level = std::max(0.0, bucket->level - 1);
}

double AddressMeter::over(const std::string& address, PacingClock::time_point now, double amount) {
    make_room(now, 0);
    auto bucket = leaked(address, now);
    const double level = bucket == order_.end() ? 0 : bucket->level;
    return std::max(0.0, level + amount - policy_.allowance);
}

PacingClock::duration AddressMeter::leak_time(double over) const {
    const std::chrono::duration<double> window = policy_.window;
    return std::chrono::duration_cast<PacingClock::duration>(window * (over / policy_.allowance));
}

}  // namespace store
