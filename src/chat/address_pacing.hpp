#pragma once
// How often a remote address did something, and how long its next answer waits for it: failed
// agent logins and new dialogs are each counted per address.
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

namespace chat {

using PacingClock = std::chrono::steady_clock;

class AddressMeter {
public:
    struct Policy {
        double allowance;             // events an address may have at once without standing over it
        PacingClock::duration window;  // the time in which a full allowance leaks away
        std::size_t capacity;          // addresses held at most
    };

    explicit AddressMeter(Policy policy) : policy_(policy) {}

    // Counts one event of `address` at `now`; returns how far over its allowance the address
    // then stands (0 while within it).
    double add(const std::string& address, PacingClock::time_point now);
    // Takes back one event of `address` counted by add().
    void take_back(const std::string& address, PacingClock::time_point now);
    // What add() would return now, without counting anything.
    double over(const std::string& address, PacingClock::time_point now);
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

// Failed agent logins: an address that failed more than its allowance waits before each further
// attempt is even compared, first `first_delay`, doubling with each failure over the allowance
// up to `longest_delay`. An attempt counts as failed from the moment it arrives until its right
// password is known, and the waits of one address's attempts follow one another: attempts on
// many connections at once are answered one at a time, at most one per `longest_delay` once the
// delays have grown to it. A right password is only learned after the wait too, so guesses gain
// nothing from parallel connections; other addresses log in at once.
class LoginThrottle {
public:
    struct Policy {
        AddressMeter::Policy failures;
        PacingClock::duration first_delay;
        PacingClock::duration longest_delay;
    };
    // 5 failures within 10 minutes are free; then 1 s, 2 s, 4 s ... up to 30 s.
    static Policy standard();

    explicit LoginThrottle(Policy policy = standard()) : policy_(policy), failures_(policy.failures) {}

    // Counts an arriving login attempt of `address` as failed and returns how long it waits
    // before it is compared and answered.
    PacingClock::duration admit(const std::string& address, PacingClock::time_point now);
    // The attempt that admit() counted had the right password.
    void succeeded(const std::string& address, PacingClock::time_point now) { failures_.take_back(address, now); }

    // How long the next attempt of `address` waits by its failures alone, before its turn.
    PacingClock::duration delay(const std::string& address, PacingClock::time_point now);
    void failed(const std::string& address, PacingClock::time_point now) { failures_.add(address, now); }

    const AddressMeter& failures() const { return failures_; }

private:
    Policy policy_;
    AddressMeter failures_;
    // Per address that has attempts waiting: when the last of them is answered. Past entries are
    // dropped once the table outgrows the failure table's capacity.
    std::unordered_map<std::string, PacingClock::time_point> answered_until_;
};

// New dialogs: beyond its allowance an address's dialogs are started no faster than the
// allowance leaks away; each one waits its turn, so a flood of them takes its time, not the
// agents' attention.
class DialogPacing {
public:
    // 60 new dialogs a minute per address; behind a reverse proxy all visitors share one.
    static AddressMeter::Policy standard();

    explicit DialogPacing(AddressMeter::Policy policy = standard()) : dialogs_(policy) {}

    // Counts a new dialog of `address`; returns how long it waits for its turn.
    PacingClock::duration delay(const std::string& address, PacingClock::time_point now);

    const AddressMeter& dialogs() const { return dialogs_; }

private:
    AddressMeter dialogs_;
};

}  // namespace chat
