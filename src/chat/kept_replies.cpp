/*
 * Passes agents' replies on to visitors and holds back, per dialog, those that cannot be handed
 * over yet. pass_reply() writes straight to the connected visitor when nothing waits or is being
 * delivered; otherwise the reply goes through keep() and deliver_kept_replies(), which takes one
 * out, writes it and puts it back when the write fails. The byte counts of the dialog and of the
 * server change together with the queue, on the way in and on the way out. A dialog's entry is
 * erased when its queue is found empty.
 */
#include "chat/kept_replies.hpp"

#include "chat/chat_state.hpp"
#include "chat/item_chat.hpp"
#include "store/logger.hpp"
#include "text/strings.hpp"

#include <memory>
#include <utility>

namespace chat {

using namespace std::chrono_literals;

namespace {

// What a reply costs beyond its texts: its place in the line and its time.
constexpr std::size_t reply_overhead = 64;

// Writes `text` to `visitor`; false when the connection failed it.
web::Task<bool> handed_on(item_chat& visitor, const std::string& text) {
    // Any exception from the write becomes false, so that the caller still has the reply and can
    // keep it or put it back.
    try {
        co_await visitor.write_message(text);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

}  // namespace

KeptReplies::Policy KeptReplies::standard() { return {50, 256 * 1024, 10min, 16 * 1024 * 1024}; }

// Counts a reply the same way when it comes in and when it goes out, or the totals would drift. A
// text of 100 bytes with a record of 140 counts as 100 + 140 + 64 = 304.
std::size_t KeptReplies::size_of(const Reply& reply) {
    return reply.text.size() + reply.record.size() + reply_overhead;
}

bool KeptReplies::keep(const std::string& dialog, Reply reply, PacingClock::time_point now) {
    const std::size_t size = size_of(reply);
    // Outstayed replies of other dialogs still count in bytes_, so they are swept out before the
    // server is called full. Besides that, a sweep comes at most a quarter of the stay after the
    // last: 2.5 minutes for 10.
    if (now - last_sweep_ >= policy_.longest_stay / 4 || bytes_ + size > policy_.total_bytes) expire_all(now);
    if (bytes_ + size > policy_.total_bytes) return false;
    auto [found, added] = dialogs_.try_emplace(dialog);
    Dialog& held = found->second;
    drop_outstayed(held, now);
    if (held.replies.size() >= policy_.replies_per_dialog || held.bytes + size > policy_.bytes_per_dialog) {
        // try_emplace() may just have made this entry, or drop_outstayed() may have emptied it; a
        // refused reply must not leave an empty dialog behind.
        if (held.replies.empty()) dialogs_.erase(found);
        return false;
    }
    held.replies.push_back(Kept{std::move(reply), now});
    held.bytes += size;
    bytes_ += size;
    return true;
}

std::optional<KeptReplies::Kept> KeptReplies::take(const std::string& dialog, PacingClock::time_point now) {
    auto found = live(dialog, now);
    if (found == dialogs_.end()) return std::nullopt;
    Dialog& held = found->second;
    Kept first = std::move(held.replies.front());
    held.replies.pop_front();
    const std::size_t size = size_of(first.reply);
    held.bytes -= size;
    bytes_ -= size;
    if (held.replies.empty()) dialogs_.erase(found);
    return first;
}

// The reply keeps its old `since`, so its stay goes on from when it was first kept. No bound is
// checked, as keep() has admitted it already.
void KeptReplies::put_back(const std::string& dialog, Kept kept) {
    const std::size_t size = size_of(kept.reply);
    // take() erased the dialog if this was its last reply; operator[] then makes it anew.
    Dialog& held = dialogs_[dialog];
    held.replies.push_front(std::move(kept));
    held.bytes += size;
    bytes_ += size;
}

bool KeptReplies::holds(const std::string& dialog, PacingClock::time_point now) {
    return live(dialog, now) != dialogs_.end();
}

void KeptReplies::drop_outstayed(Dialog& held, PacingClock::time_point now) {
    // Replies stand in the order of their times, so the first one young enough ends the search.
    // With a stay of 10 minutes, one aged exactly 10 minutes goes.
    while (!held.replies.empty() && now - held.replies.front().since >= policy_.longest_stay) {
        const std::size_t size = size_of(held.replies.front().reply);
        held.bytes -= size;
        bytes_ -= size;
        held.replies.pop_front();
    }
}

// Whoever gets an iterator other than end() may use front() without a check, as take() does.
KeptReplies::Dialogs::iterator KeptReplies::live(const std::string& dialog, PacingClock::time_point now) {
    auto found = dialogs_.find(dialog);
    if (found == dialogs_.end()) return found;
    drop_outstayed(found->second, now);
    if (!found->second.replies.empty()) return found;
    dialogs_.erase(found);
    return dialogs_.end();
}

void KeptReplies::expire_all(PacingClock::time_point now) {
    for (auto dialog = dialogs_.begin(); dialog != dialogs_.end();) {
        drop_outstayed(dialog->second, now);
        dialog = dialog->second.replies.empty() ? dialogs_.erase(dialog) : std::next(dialog);
    }
    last_sweep_ = now;
}

web::Task<> pass_reply(ChatState& state, store::Logger& log, std::string dialog, KeptReplies::Reply reply) {
    text::require_utf8(reply.text);
    // Nothing may overtake a reply that waits or is on its way: then this one waits behind it.
    KeptReplies& kept = state.kept_replies;
    // holds() does not see a reply that take() has out of the queue during its write; delivering()
    // covers that time.
    const bool behind = kept.delivering(dialog) || kept.holds(dialog, PacingClock::now());
    std::shared_ptr<item_chat> visitor = state.dialog_customers.find(dialog);
    // A delivered reply's record that cannot be written leaves the reply delivered all the same.
    if (visitor && !visitor->closing() && !behind) {
        if (co_await handed_on(*visitor, reply.text)) {
            log.try_write(reply.record);
            co_return;
        }
    }
    if (!kept.keep(dialog, std::move(reply), PacingClock::now())) co_return;
    // Ends at once when no visitor is there. When a delivery is already going on, its loop finds
    // the reply just kept at its next take().
    co_await deliver_kept_replies(state, log, dialog);
}

web::Task<> deliver_kept_replies(ChatState& state, store::Logger& log, std::string dialog) {
    KeptReplies& kept = state.kept_replies;
    if (!kept.begin_delivery(dialog)) co_return;
    // Ends the delivery on every way out, an exception included; a mark left behind would stop
    // later deliveries of this dialog. It refers to `dialog`, which lives in the coroutine's
    // frame.
    struct Delivering {
        KeptReplies& kept;
        const std::string& dialog;
        ~Delivering() { kept.end_delivery(dialog); }
    } delivering{kept, dialog};

    for (;;) {
        // Looked up again in each round, because the connection may have changed during the last
        // write. The shared pointer keeps the visitor alive across the co_await.
        std::shared_ptr<item_chat> visitor = state.dialog_customers.find(dialog);
        if (!visitor || visitor->closing()) break;
        std::optional<KeptReplies::Kept> next = kept.take(dialog, PacingClock::now());
        if (!next) break;
        if (co_await handed_on(*visitor, next->reply.text)) {
            log.try_write(next->reply.record);
            continue;
        }
        kept.put_back(dialog, std::move(*next));
        // Another connection may have taken the dialog up meanwhile: it gets the rest.
        if (state.dialog_customers.find(dialog) == visitor) break;
    }
}

}  // namespace chat
