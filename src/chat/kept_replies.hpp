#pragma once
// Agents' replies for visitors who are away: a reply to a dialog whose visitor has no connection
// is kept, and delivered in order when a connection takes the dialog up again. What is kept has
// bounds per dialog (replies, bytes), per reply (how long it stays) and for the whole server
// (bytes); a reply beyond them is dropped, as undelivered replies always were.

#include "chat/address_pacing.hpp"
#include "web/task.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace store {
class Logger;
}

namespace chat {

struct ChatState;

class KeptReplies {
public:
    struct Policy {
        std::size_t replies_per_dialog;
        std::size_t bytes_per_dialog;
        PacingClock::duration longest_stay;
        std::size_t total_bytes;
    };
    // 50 replies or 256 KiB per dialog, each for 10 minutes, 16 MiB for the whole server.
    static Policy standard();

    struct Reply {
        std::string text;    // what the visitor receives
        std::string record;  // the record written once the visitor has it
    };
    struct Kept {
        Reply reply;
        PacingClock::time_point since;
    };

    explicit KeptReplies(Policy policy = standard()) : policy_(policy) {}

    // Keeps `reply` behind the dialog's earlier ones; false, keeping nothing, when the dialog or
    // the server has no room left for it.
    bool keep(const std::string& dialog, Reply reply, PacingClock::time_point now);
    // Takes out the dialog's oldest reply that has not outstayed; nullopt when none is left.
    std::optional<Kept> take(const std::string& dialog, PacingClock::time_point now);
    // Puts a reply that take() gave and that could not be delivered first in line again.
    void put_back(const std::string& dialog, Kept kept);
    // Whether the dialog has a reply waiting that has not outstayed.
    bool holds(const std::string& dialog, PacingClock::time_point now);

    // One delivery per dialog at a time: false when one is already going on.
    bool begin_delivery(const std::string& dialog) { return delivering_.insert(dialog).second; }
    void end_delivery(const std::string& dialog) { delivering_.erase(dialog); }
    bool delivering(const std::string& dialog) const { return delivering_.contains(dialog); }

    // Bytes held over all dialogs, as counted against the bounds.
    std::size_t bytes() const { return bytes_; }
    std::size_t dialogs() const { return dialogs_.size(); }

private:
    struct Dialog {
        std::deque<Kept> replies;
        std::size_t bytes = 0;
    };
    using Dialogs = std::unordered_map<std::string, Dialog>;

    static std::size_t size_of(const Reply& reply);
    // Drops the replies that have outstayed, oldest first.
    void drop_outstayed(Dialog& held, PacingClock::time_point now);
    // The dialog with a reply that has not outstayed; end() (and the dialog erased) when none.
    Dialogs::iterator live(const std::string& dialog, PacingClock::time_point now);
    void expire_all(PacingClock::time_point now);

    Policy policy_;
    Dialogs dialogs_;
    std::unordered_set<std::string> delivering_;
    std::size_t bytes_ = 0;
    PacingClock::time_point last_sweep_{};
};

// An agent's reply for `dialog`: sent at once when the dialog's visitor is connected and nothing
// is waiting before it, else kept and delivered in order as soon as a visitor connection holds the
// dialog. The record is written when the visitor has the reply; one that cannot be written is
// left out. Throws, sending and keeping nothing, when the text cannot be encoded.
web::Task<> pass_reply(ChatState& state, store::Logger& log, std::string dialog, KeptReplies::Reply reply);

// Delivers the dialog's kept replies, oldest first, to the visitor connection that holds the
// dialog, until none is left or no connection can take them. Returns at once when another
// delivery of the dialog is going on: that one delivers them.
web::Task<> deliver_kept_replies(ChatState& state, store::Logger& log, std::string dialog);

}  // namespace chat
