/*
 * Queues messages per dialog in order of arrival and keeps running byte totals per dialog, per
 * address and overall, so a limit is tested without walking the queues. Messages enter through
 * keep() or put_back() and leave through pop_front(), and each of these adjusts the totals by the
 * same size_of(). Age is checked when a dialog is used and in a sweep over all dialogs; an
 * outstayed message that had a sender's number leaves a failure note.
 */
#include "chat/kept_messages.hpp"

#include <utility>

namespace chat {

using namespace std::chrono_literals;

namespace {

// What a message costs beyond its texts: its place in the line, its numbers and its times.
constexpr std::size_t message_overhead = 96;

}  // namespace

KeptMessages::Policy KeptMessages::standard() { return {50, 256 * 1024, 10min, 16 * 1024 * 1024, 1024 * 1024}; }

KeptMessages::Policy KeptMessages::visitor_messages() {
    // A visitor's message may hold 10 MiB; one of them and some small ones fit a dialog, and an
    // address holds at most a sixteenth of the whole.
    return {1000, 11 * 1024 * 1024, 10min, 176 * 1024 * 1024, 11 * 1024 * 1024};
}

// Must give the same result when a message enters and leaves, so its text, record and address may
// not change while it is queued. A text of 100 bytes, a record of 80 and an address of 9 count as
// 285.
std::size_t KeptMessages::size_of(const Message& message) {
    return message.text.size() + message.record.size() + message.address.size() + message_overhead;
}

// A share of zero means no separate limit: one address may then fill the whole total.
std::size_t KeptMessages::address_share() const {
    return policy_.bytes_per_address ? policy_.bytes_per_address : policy_.total_bytes;
}

std::size_t KeptMessages::bytes_of(const std::string& address) const {
    auto found = address_bytes_.find(address);
    return found == address_bytes_.end() ? 0 : found->second;
}

// Call after the message was inserted: a size of 1 then means that the dialog has just begun to
// hold something.
void KeptMessages::count_in(Dialog& held, const Message& message) {
    const std::size_t size = size_of(message);
    if (held.messages.size() == 1) ++holding_;
    held.bytes += size;
    bytes_ += size;
    address_bytes_[message.address] += size;
}

// Call after the message was removed: an empty queue then means that the dialog holds nothing any
// more.
void KeptMessages::count_out(Dialog& held, const Message& message) {
    const std::size_t size = size_of(message);
    if (held.messages.empty()) --holding_;
    held.bytes -= size;
    bytes_ -= size;
    // An address left with nothing keeps its entry until the next sweep: an address that sends
    // again soon finds it in place.
    auto address = address_bytes_.find(message.address);
    if (address != address_bytes_.end()) address->second -= size;
}

bool KeptMessages::keep(const std::string& dialog, Message message, PacingClock::time_point now) {
    return keep(dialogs_[dialog], std::move(message), now);
}

bool KeptMessages::keep(Dialog& held, Message message, PacingClock::time_point now) {
    // With a stay of 10 minutes the sweep below runs when the last one is 2.5 minutes old, or at
    // once when this message would pass the total.
    const std::size_t size = size_of(message);
    // Outstayed messages make room for the server; an address over its share waits for the sweep.
    if (now - last_sweep_ >= policy_.longest_stay / 4 || bytes_ + size > policy_.total_bytes) expire_all(now);
    if (bytes_ + size > policy_.total_bytes || bytes_of(message.address) + size > address_share()) return false;
    // Outstayed messages leave before the dialog's own two limits are tested, so they cannot cause
    // a refusal.
    drop_outstayed(held, now);
    if (held.messages.size() >= policy_.messages_per_dialog || held.bytes + size > policy_.bytes_per_dialog) {
        return false;
    }
    // Numbered after the last check, so a refused message uses up no number.
    message.id = ++held.numbered;
    message.since = now;
    held.messages.push_back(std::move(message));
    // Counts the stored message, since `message` has been moved from.
    count_in(held, held.messages.back());
    return true;
}

std::optional<KeptMessages::Message> KeptMessages::take(const std::string& dialog, PacingClock::time_point now) {
    Dialog* held = find(dialog);
    if (!held) return std::nullopt;
    drop_outstayed(*held, now);
    if (held->messages.empty()) return std::nullopt;
    return pop_front(*held);
}

// No limit is tested here, and the message keeps its number and its time, so it returns to the
// head of the line without a fresh stay.
void KeptMessages::put_back(const std::string& dialog, Message message) {
    Dialog& held = dialogs_[dialog];
    held.messages.push_front(std::move(message));
    count_in(held, held.messages.front());
}

bool KeptMessages::holds(const std::string& dialog, PacingClock::time_point now) {
    Dialog* held = find(dialog);
    if (!held) return false;
    drop_outstayed(*held, now);
    return !held->messages.empty();
}

KeptMessages::Dialog* KeptMessages::find(const std::string& dialog) {
    auto found = dialogs_.find(dialog);
    return found == dialogs_.end() ? nullptr : &found->second;
}

// The queue must not be empty. The message is moved out first because count_out() needs both its
// texts and the shortened queue.
KeptMessages::Message KeptMessages::pop_front(Dialog& held) {
    Message first = std::move(held.messages.front());
    held.messages.pop_front();
    count_out(held, first);
    return first;
}

std::vector<KeptMessages::Message> KeptMessages::take_all(Dialog& held) {
    std::vector<Message> all;
    while (!held.messages.empty()) all.push_back(pop_front(held));
    return all;
}

void KeptMessages::note_failure(Dialog& held, std::uint64_t sender_id, const std::string& reason) {
    if (sender_id == 0) return;
    // At the limit the oldest note gives way to the new one.
    if (held.untold.size() >= untold_limit) held.untold.erase(held.untold.begin());
    held.untold.push_back(Failure{sender_id, reason});
}

void KeptMessages::drop_outstayed(Dialog& held, PacingClock::time_point now) {
    // The front is the oldest, so the loop stops at the first message still within its stay. With
    // 10 minutes allowed and ages of 11, 10 and 4 minutes, the first two go.
    while (!held.messages.empty() && now - held.messages.front().since >= policy_.longest_stay) {
        Message first = pop_front(held);
        note_failure(held, first.sender_id, "expired");
    }
}

void KeptMessages::expire_all(PacingClock::time_point now) {
    // Runs before the addresses are cleared, so those that this pass brings to zero are erased at
    // once.
    for (auto& [name, held] : dialogs_) drop_outstayed(held, now);
    std::erase_if(address_bytes_, [](const auto& address) { return address.second == 0; });
    last_sweep_ = now;
}

}  // namespace chat
