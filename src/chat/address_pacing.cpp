#include "chat/address_pacing.hpp"

#include <algorithm>
#include <cmath>

namespace chat {

using namespace std::chrono_literals;

double AddressMeter::level_at(const Bucket& bucket, PacingClock::time_point now) const {
    const std::chrono::duration<double> elapsed = now - bucket.at;
    const std::chrono::duration<double> window = policy_.window;
    return std::max(0.0, bucket.level - std::max(0.0, elapsed / window) * policy_.allowance);
}

AddressMeter::Order::iterator AddressMeter::leaked(const std::string& address, PacingClock::time_point now) {
    auto found = index_.find(address);
    if (found == index_.end()) return order_.end();
    Bucket& bucket = *found->second;
    bucket.level = level_at(bucket, now);
    bucket.at = std::max(bucket.at, now);
    return found->second;
}

void AddressMeter::make_room(PacingClock::time_point now, std::size_t arriving) {
    while (!order_.empty() &&
           (index_.size() + arriving > policy_.capacity || level_at(order_.front(), now) == 0)) {
        index_.erase(order_.front().address);
        order_.pop_front();
    }
}

double AddressMeter::add(const std::string& address, PacingClock::time_point now) {
    make_room(now, 0);
    auto bucket = leaked(address, now);
    if (bucket == order_.end()) {
        make_room(now, 1);
        order_.push_back(Bucket{address, 0, now});
        bucket = std::prev(order_.end());
        index_.emplace(bucket->address, bucket);
    } else {
        order_.splice(order_.end(), order_, bucket);
    }
    bucket->level += 1;
    return std::max(0.0, bucket->level - policy_.allowance);
}

void AddressMeter::take_back(const std::string& address, PacingClock::time_point now) {
    auto bucket = leaked(address, now);
    if (bucket != order_.end()) bucket->level = std::max(0.0, bucket->level - 1);
}

double AddressMeter::over(const std::string& address, PacingClock::time_point now) {
    make_room(now, 0);
    auto bucket = leaked(address, now);
    const double level = bucket == order_.end() ? 0 : bucket->level;
    return std::max(0.0, level + 1 - policy_.allowance);
}

PacingClock::duration AddressMeter::leak_time(double over) const {
    const std::chrono::duration<double> window = policy_.window;
    return std::chrono::duration_cast<PacingClock::duration>(window * (over / policy_.allowance));
}

LoginThrottle::Policy LoginThrottle::standard() { return {{5, 10min, 4096}, 1s, 30s}; }

PacingClock::duration LoginThrottle::delay(const std::string& address, PacingClock::time_point now) {
    const double over = failures_.over(address, now);
    if (over <= 0) return PacingClock::duration::zero();
    PacingClock::duration delay = policy_.first_delay;
    for (double step = 1; step < std::ceil(over) && delay < policy_.longest_delay; ++step) delay *= 2;
    return std::min(delay, policy_.longest_delay);
}

PacingClock::duration LoginThrottle::admit(const std::string& address, PacingClock::time_point now) {
    const PacingClock::duration wait = delay(address, now);
    failed(address, now);
    if (wait == PacingClock::duration::zero()) return wait;
    if (answered_until_.size() >= policy_.failures.capacity)
        std::erase_if(answered_until_, [now](const auto& entry) { return entry.second <= now; });
    auto [entry, added] = answered_until_.try_emplace(address, now);
    entry->second = std::max(entry->second, now) + wait;
    return entry->second - now;
}

AddressMeter::Policy DialogPacing::standard() { return {60, 1min, 16384}; }

PacingClock::duration DialogPacing::delay(const std::string& address, PacingClock::time_point now) {
    return dialogs_.leak_time(dialogs_.add(address, now));
}

}  // namespace chat
