/*
 * Works out how long an address has to wait: LoginThrottle doubles the wait with each failure over
 * the allowance, and DialogPacing counts each dialog and returns the time its meter needs to leak.
 */
#include "chat/address_pacing.hpp"

#include <algorithm>
#include <cmath>

namespace chat {

using namespace std::chrono_literals;

LoginThrottle::Policy LoginThrottle::standard() { return {{5, 10min, 4096}, 1s, 30s}; }

PacingClock::duration LoginThrottle::delay(const std::string& address, PacingClock::time_point now) {
    const double over = failures_.over(address, now);
    if (over <= 0) return PacingClock::duration::zero();
    PacingClock::duration delay = policy_.first_delay;
    // Being 2.5 over rounds up to 3 and doubles twice: 1 s becomes 4 s.
    for (double step = 1; step < std::ceil(over) && delay < policy_.longest_delay; ++step) delay *= 2;
    return std::min(delay, policy_.longest_delay);
}

PacingClock::duration LoginThrottle::admit(const std::string& address, PacingClock::time_point now) {
    const PacingClock::duration wait = delay(address, now);
    // Counted after the wait was read, so this attempt lengthens only the next one.
    failed(address, now);
    if (wait == PacingClock::duration::zero()) return wait;
    if (answered_until_.size() >= policy_.failures.capacity)
        std::erase_if(answered_until_, [now](const auto& entry) { return entry.second <= now; });
    auto [entry, added] = answered_until_.try_emplace(address, now);
    // Waits add up: 3 s still pending plus 2 s gives 5 s.
    entry->second = std::max(entry->second, now) + wait;
    return entry->second - now;
}

AddressMeter::Policy DialogPacing::standard() { return {60, 1min, 16384}; }

PacingClock::duration DialogPacing::delay(const std::string& address, PacingClock::time_point now) {
    return dialogs_.leak_time(dialogs_.add(address, now));
}

}  // namespace chat
