#pragma once
// Failed agent logins and new dialogs, counted per remote address.

#include "store/address_meter.hpp"

#include <chrono>
#include <string>
#include <unordered_map>

namespace chat {

using store::AddressMeter;
using store::PacingClock;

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
