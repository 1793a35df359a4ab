#pragma once
// The connections of a server that may be closed to make room for a newcomer when the server
// nears its bound of open connections (on its one loop thread). Each member says since when it
// has been waiting on its client, the longest waiting goes first: an idle kept-alive connection
// since its last answer, a request head since it began, a body since the time its minimum rate
// has covered (a body far ahead of that rate counts as waiting from a time yet to come).
// Connections busy with an answer are not members, or say they wait since never.

#include <chrono>
#include <cstddef>
#include <unordered_set>

namespace web::detail {

class ConnectionTable {
public:
    using time_point = std::chrono::steady_clock::time_point;

    class Member {
    public:
        virtual ~Member() = default;
        // Since when the connection has been waiting on its client; time_point::max() while it
        // may not be closed.
        virtual time_point waiting_since() const = 0;
        // Closes the connection at once (its descriptor is free when this returns).
        virtual void evict() = 0;
    };

    void join(Member& member) { members_.insert(&member); }
    void leave(Member& member) { members_.erase(&member); }
    std::size_t size() const { return members_.size(); }

    // Closes the member that has been waiting the longest; false when no member may be closed.
    bool evict_longest_waiting();

private:
    std::unordered_set<Member*> members_;
};

}  // namespace web::detail
