#include "web/connection_table.hpp"

namespace web::detail {

bool ConnectionTable::evict_longest_waiting() {
    // A scan of every member: it runs only when the server is at its bound.
    Member* longest = nullptr;
    time_point since = time_point::max();
    for (Member* member : members_) {
        const time_point t = member->waiting_since();
        if (t < since) {
            since = t;
            longest = member;
        }
    }
    if (!longest) return false;
    members_.erase(longest);
    longest->evict();
    return true;
}

}  // namespace web::detail
