#pragma once
// How often a remote address did something, and how long its next answer waits for it: failed
// agent logins, new dialogs, the bytes it added to the log.
//
// Every address has a leaking bucket: each event adds one, and the count leaks away at
// `allowance` events per `window`. An address that keeps within its allowance never stands over
// it; one that went quiet leaks empty and is forgotten. The table holds at most `capacity`
// addresses: an empty bucket is dropped as soon as it is met, and when the table is full the
// address heard from least recently makes room.

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace store {

using PacingClock = std::chrono::steady_clock;

class AddressMeter {
public:
    struct Policy {
        double allowance;             // events an address may have at once without standing over it
        PacingClock::duration window;  // the time in which a full allowance leaks away
        std::size_t capacity;          // addresses held at most
    };

    explicit AddressMeter(Policy policy) : policy_(policy) {}

    // Counts `amount` events of `address` at `now`; returns how far over its allowance the
    // address then stands (0 while within it).
    double add(const std::string& address, PacingClock::time_point now, double amount = 1);
    // Takes back one event of `address` counted by add().
    void take_back(const std::string& address, PacingClock::time_point now);
    // What add() would return now, without counting anything.
    double over(const std::string& address, PacingClock::time_point now, double amount = 1);
    // The time in which `over` events leak away.
    PacingClock::duration leak_time(double over) const;

    // Addresses held.
    std::size_t size() const { return index_.size(); }

private:
    struct Bucket {
        std::string address;
        double level = 0;  // events not yet leaked away at `at`
        PacingClock::time_point at;
    };
    using Order = std::list<Bucket>;  // least recently heard from first

    // The bucket of `address` leaked to `now`; end() when the address is not held.
    Order::iterator leaked(const std::string& address, PacingClock::time_point now);
    double level_at(const Bucket& bucket, PacingClock::time_point now) const;
    // Drops empty buckets from the front, and the front itself while the table has no room for
    // `arriving` more addresses.
    void make_room(PacingClock::time_point now, std::size_t arriving);

    Policy policy_;
    Order order_;
    std::unordered_map<std::string_view, Order::iterator> index_;
};

}  // namespace store
