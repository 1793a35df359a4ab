#pragma once
// The chat messages of one direction (agents' replies to visitors, or visitors' messages to
// agents) that wait for their receiver: kept until the receiving page has them, in order, per
// dialog. A receiver that acknowledges gets each message with its number and the message stays
// until acknowledged; a receiver that does not has it removed once written. What is kept has
// bounds per dialog (messages, bytes), per message (how long it stays), per sender address and
// for the whole server (bytes); a message beyond them is refused.
//
// Each dialog also counts, for its direction, the highest number its sender has given (`taken`,
// so that a message sent again is known) and the last number given to a kept message.

#include "chat/address_pacing.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace chat {

class KeptMessages {
public:
    struct Policy {
        std::size_t messages_per_dialog;
        std::size_t bytes_per_dialog;
        PacingClock::duration longest_stay;
        std::size_t total_bytes;
        std::size_t bytes_per_address = 0;  // 0: no bound of its own
    };
    // Agents' replies: 50 or 256 KiB per dialog, each for 10 minutes, 16 MiB for the whole server,
    // of which one address holds at most a sixteenth.
    static Policy standard();
    // Visitors' messages: one of the largest that a visitor may send fits in its dialog's share.
    static Policy visitor_messages();

    struct Message {
        std::string text;            // what the receiver gets (without a number)
        std::string record;          // the record written once the receiver has it
        std::string address;         // the sender's address
        std::uint64_t sender_id = 0; // the number its sender gave it, 0 when none
        std::uint64_t id = 0;        // its number in the dialog, given by keep()
        PacingClock::time_point since{};
        std::uint64_t sent_to = 0;   // the receiving connection it was last written to; 0: none
        PacingClock::time_point sent_at{};
    };

    struct Failure {
        std::uint64_t sender_id;
        std::string reason;
    };

    struct Dialog {
        std::deque<Message> messages;
        std::size_t bytes = 0;
        std::uint64_t taken = 0;     // the highest number that the sender has given
        std::uint64_t numbered = 0;  // the last number given to a kept message
        // Messages given up while their sender had no connection, told at its next one.
        std::vector<Failure> untold;
        bool delivering = false;     // one delivery per dialog at a time
        // Every message up to `written_id` has been written to connection `written_to`. The
        // numbers of the messages held follow one another, so the next to write is found at once.
        std::uint64_t written_to = 0;
        std::uint64_t written_id = 0;
    };

    explicit KeptMessages(Policy policy = standard()) : policy_(policy) {}

    // Keeps `message` behind the dialog's earlier ones and numbers it; false, keeping nothing,
    // when the dialog, its sender's address or the server has no room left for it.
    bool keep(const std::string& dialog, Message message, PacingClock::time_point now);
    // The same for a dialog already looked up with dialog().
    bool keep(Dialog& held, Message message, PacingClock::time_point now);
    // The dialog's oldest message that has not outstayed, taken out; nullopt when none is left.
    std::optional<Message> take(const std::string& dialog, PacingClock::time_point now);
    // Puts a message that take() gave first in line again.
    void put_back(const std::string& dialog, Message message);
    // Whether the dialog has a message waiting that has not outstayed.
    bool holds(const std::string& dialog, PacingClock::time_point now);

    // The dialog's state, made when missing; nullptr from find() when it has none.
    Dialog& dialog(const std::string& dialog) { return dialogs_[dialog]; }
    Dialog* find(const std::string& dialog);

    // Removes the dialog's messages numbered up to `id` that were written to connection
    // `receiver`, oldest first, handing each to `done`; returns how many.
    template <class Done>
    std::size_t acknowledge(Dialog& held, std::uint64_t id, std::uint64_t receiver, Done&& done) {
        std::size_t count = 0;
        while (!held.messages.empty() && held.messages.front().id <= id && held.messages.front().sent_to == receiver) {
            Message first = pop_front(held);
            done(first);
            ++count;
        }
        return count;
    }
    // Removes the dialog's messages numbered up to `id`, whoever they were written to.
    template <class Done>
    void acknowledge_any(Dialog& held, std::uint64_t id, Done&& done) {
        while (!held.messages.empty() && held.messages.front().id <= id) {
            Message first = pop_front(held);
            done(first);
        }
    }
    // Drops the dialog's messages that have outstayed, oldest first (into `untold`).
    void drop_outstayed(Dialog& held, PacingClock::time_point now);
    // Removes the first message.
    Message pop_front(Dialog& held);
    // Removes every message of the dialog.
    std::vector<Message> take_all(Dialog& held);
    // Drops the messages that have outstayed, over all dialogs; each one with a sender number
    // joins its dialog's `untold`. Calls `told(name, dialog)` for each dialog with untold failures.
    template <class Told>
    void expire(PacingClock::time_point now, Told&& told) {
        expire_all(now);
        for (auto& [name, held] : dialogs_)
            if (!held.untold.empty()) told(name, held);
    }
    // Notes a failure for the sender to be told; the oldest go beyond `untold_limit`.
    static void note_failure(Dialog& held, std::uint64_t sender_id, const std::string& reason);
    static constexpr std::size_t untold_limit = 256;

    // Bytes held over all dialogs, as counted against the bounds.
    std::size_t bytes() const { return bytes_; }
    // Dialogs holding messages.
    std::size_t dialogs() const { return holding_; }
    // Bytes held for messages from `address`.
    std::size_t bytes_of(const std::string& address) const;
    const Policy& policy() const { return policy_; }

private:
    static std::size_t size_of(const Message& message);
    std::size_t address_share() const;
    void count_in(Dialog& held, const Message& message);
    void count_out(Dialog& held, const Message& message);
    void expire_all(PacingClock::time_point now);

    Policy policy_;
    std::unordered_map<std::string, Dialog> dialogs_;
    // Bytes held per sender address; an entry at 0 stays until the next sweep (expire_all).
    std::unordered_map<std::string, std::size_t> address_bytes_;
    std::size_t bytes_ = 0;
    std::size_t holding_ = 0;
    PacingClock::time_point last_sweep_{};
};

}  // namespace chat
