/*
 * Keeps a dialog's messages until the receiving page has them, and tells senders which messages
 * were taken and which are given up. Kept messages are held per direction in ChatState; deliver()
 * queues them on the receiver's connection, stamps each with that connection's serial, and
 * acknowledge() later removes them and gathers their records for one write. Acks to senders go the
 * other way: owe_ack() lists a connection, and a posted job or a ticking coroutine sends the
 * frame. Coroutines spawned on the state's executor close silent connections, give up messages of
 * absent logins and expire old ones. They look the state up again after each sleep, since it may
 * have changed meanwhile.
 */
#include "chat/acknowledged_delivery.hpp"

#include "chat/chat_state.hpp"
#include "chat/item_chat.hpp"
#include "chat/protocol.hpp"
#include "chat/support_qa.hpp"
#include "store/logger.hpp"
#include "text/json.hpp"
#include "text/json_writer.hpp"
#include "text/strings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

namespace chat {

namespace {

namespace asio = boost::asio;

// The connection that receives `direction` in `dialog`, with what it holds for delivery.
struct Receiver {
    // Keeps the connection alive while the two raw pointers below, which belong to it, are in use.
    std::shared_ptr<web::WebSocketHandler> connection;
    AckChannel* channel = nullptr;
    support_qa* agent = nullptr;  // for messages to an agent: it writes their records
    explicit operator bool() const { return connection != nullptr; }
};

// Goes from the dialog to its login and from there to the login's connection, so null means either
// that no login is bound or that the bound one has no connection.
std::shared_ptr<support_qa> agent_of(ChatState& state, const std::string& dialog) {
    auto bound = state.dialog_support_indexes.find(dialog);
    if (bound == state.dialog_support_indexes.end()) return nullptr;
    return state.supports.find(bound->second);
}

// A removed visitor counts as no receiver, but a connection that is closing is still returned:
// callers check closing() themselves.
Receiver receiver_of(ChatState& state, Direction direction, const std::string& dialog) {
    if (direction == Direction::to_visitor) {
        std::shared_ptr<item_chat> visitor = state.dialog_customers.find(dialog);
        if (!visitor || visitor->removed()) return {};
        AckChannel& channel = visitor->channel();
        return {std::move(visitor), &channel, nullptr};
    }
    std::shared_ptr<support_qa> agent = agent_of(state, dialog);
    if (!agent) return {};
    // The braces below are evaluated left to right, so `agent` is already empty when the channel
    // is asked for; the raw pointer still reaches it.
    support_qa* raw = agent.get();
    return {std::move(agent), &raw->channel(), raw};
}

// The sender of `direction` in `dialog`: the visitor sends to the agent and the agent to the visitor.
Receiver sender_of(ChatState& state, Direction direction, const std::string& dialog) {
    return receiver_of(state, direction == Direction::to_agent ? Direction::to_visitor : Direction::to_agent, dialog);
}

KeptMessages& kept_for(ChatState& state, Direction direction) {
    return direction == Direction::to_visitor ? state.kept_replies : state.kept_visitor_messages;
}

// Without an executor nothing is started, so none of the timed work takes place. The tasks hold
// `state` by reference and run detached, so it has to outlive them.
void spawn(ChatState& state, web::Task<> task) {
    if (!state.executor) return;
    asio::co_spawn(state.executor, std::move(task), asio::detached);
}

// The message as a page that acknowledges receives it.
std::string numbered_text(Direction direction, const KeptMessages::Message& message) {
    std::string json;
    if (direction == Direction::to_visitor) {
        // A reply is kept as bare text and gets its JSON object here: hi with id 7 becomes
        // {"type": "chat", "msg": "hi", "id": 7}.
        json = R"({"type": "chat", "msg": )";
        text::detail::append_json(json, text::Value(message.text), {});
    } else {
        // The text loses one byte and gains at most 29 (8 for the key, 20 digits, 1 brace), so 32
        // more spare a second allocation.
        json.reserve(message.text.size() + 32);
        // Counts on the text being an object that ends in its brace and has at least one member:
        // {"a": 1} with id 7 becomes {"a": 1, "id": 7}.
        json.assign(message.text, 0, message.text.size() - 1);  // the forwarded chat without its "}"
    }
    json += R"(, "id": )";
    json += std::to_string(message.id);
    json += '}';
    return json;
}

// Adds the record of a message that its receiver has to `records`.
void add_record(std::vector<std::string>& records, Direction direction, const std::string& dialog,
                KeptMessages::Message& message, support_qa* agent) {
    if (direction == Direction::to_visitor) {
        // The message is leaving the store, so its record can be moved out instead of copied.
        records.push_back(std::move(message.record));
        return;
    }
    if (!agent) return;
    // An empty record normally means "read it from the text"; when the text is empty too there is
    // nothing to parse, and the empty record is passed on as it is.
    if (!message.record.empty() || message.text.empty()) {
        records.push_back(agent->receive_record(dialog, message.record));
        return;
    }
    // A large message keeps no second copy for its record: the record is read from the message.
    try {
        // Whatever is thrown while reading or building is swallowed: this message then adds no
        // record, and the caller goes on with the messages after it.
        const text::Value forwarded = text::read_json(message.text, message_limits);
        records.push_back(agent->receive_record(dialog, record_text(member(forwarded, "msg"))));
    } catch (...) {
    }
}

// Writes the records of messages that their receiver has, in one piece.
void write_records(ChatState& state, std::vector<std::string>& records) {
    if (state.log && !records.empty()) state.log->try_write_all(records);
    // Emptied with or without a log, so that the shared list in the state does not grow from one
    // batch to the next.
    records.clear();
}

// Writes the record of a message that its receiver has.
void write_record(ChatState& state, Direction direction, const std::string& dialog, KeptMessages::Message& message,
                  support_qa* agent) {
    // A list of its own, so that records still gathering in state.records are not written before
    // their batch is complete.
    std::vector<std::string> records;
    add_record(records, direction, dialog, message, agent);
    write_records(state, records);
}

// The send time of the oldest message written to `serial` and not acknowledged, in `held`.
std::optional<PacingClock::time_point> oldest_written_to(KeptMessages::Dialog* held, std::uint64_t serial) {
    if (!held) return std::nullopt;
    // The first match is the oldest, because deliver() stamps messages front to back. When
    // connection 7 has been sent two of three messages that connection 4 had, the stamps read 7,
    // 7, 4 and the first one's time is returned.
    for (const KeptMessages::Message& message : held->messages)
        if (message.sent_to == serial) return message.sent_at;
    return std::nullopt;
}

// A visitor has one dialog to look at; for an agent the earliest time over all dialogs of the
// login counts. A connection not yet tied to a dialog or login has nothing outstanding.
std::optional<PacingClock::time_point> oldest_unacknowledged(ChatState& state, web::WebSocketHandler& connection,
                                                            std::uint64_t serial) {
    if (auto* visitor = dynamic_cast<item_chat*>(&connection)) {
        if (visitor->removed() || !visitor->has_dialog()) return std::nullopt;
        return oldest_written_to(state.kept_replies.find(visitor->dialog_index()), serial);
    }
    auto* agent = dynamic_cast<support_qa*>(&connection);
    if (!agent || !agent->support_index()) return std::nullopt;
    auto dialogs = state.support_dialogs.find(*agent->support_index());
    if (dialogs == state.support_dialogs.end()) return std::nullopt;
    std::optional<PacingClock::time_point> oldest;
    for (const std::string& dialog : dialogs->second) {
        auto sent = oldest_written_to(state.kept_visitor_messages.find(dialog), serial);
        if (sent && (!oldest || *sent < *oldest)) oldest = sent;
    }
    return oldest;
}

// Closes `connection` once a message written to it stays unacknowledged for the policy's limit.
web::Task<> watch_unacknowledged(ChatState& state, std::weak_ptr<web::WebSocketHandler> weak, AckChannel* channel) {
    // Each round sleeps until the oldest message's deadline and then looks again, as acks may have
    // come in. With a limit of 10 s, a message sent at 0 s and acknowledged, and another sent at 4
    // s, the round at 10 s finds the second and sleeps 4 s more.
    for (;;) {
        std::shared_ptr<web::WebSocketHandler> connection = weak.lock();
        if (!connection) co_return;
        auto oldest = connection->closing() ? std::nullopt : oldest_unacknowledged(state, *connection, channel->serial);
        if (!oldest) break;
        const auto deadline = *oldest + state.delivery_policy.unacknowledged_limit;
        const auto now = PacingClock::now();
        if (now >= deadline) {
            connection->close(unacknowledged_close_code, std::string(unacknowledged_close_reason));
            break;
        }
        // Let go before the sleep, so that the watch does not keep a dead connection alive for up
        // to the whole limit.
        connection.reset();
        co_await web::sleep(deadline - now);
    }
    // The channel belongs to the connection and may be touched only while that lives. Clearing the
    // flag lets the next numbered message start a new watch.
    if (auto connection = weak.lock()) channel->watching = false;
}

void start_watch(ChatState& state, const std::shared_ptr<web::WebSocketHandler>& connection, AckChannel& channel) {
    // One watch serves all messages of the connection, since it looks for the oldest afresh in
    // each round.
    if (channel.watching) return;
    channel.watching = true;
    spawn(state, watch_unacknowledged(state, connection, &channel));
}

// Sends each of `owed` its one "ack" frame.
void send_acks(ChatState& state, std::span<OwedAck> owed) {
    const auto now = PacingClock::now();
    for (OwedAck& entry : owed) {
        std::shared_ptr<web::WebSocketHandler> connection = entry.connection.lock();
        if (!connection) continue;
        AckChannel& channel = *entry.channel;
        // From here on owe_ack() may list the connection again.
        channel.owing = false;
        if (!channel.owed.empty()) {
            connection->queue_message(ack_frame(state, entry.sends, channel.owed));
            // Set only when a frame went out, since the spacing to the next ack is counted from
            // it.
            channel.last_ack = now;
        }
        channel.owed.clear();
    }
}

// Sends the acks owed at the end of a loop turn.
void flush_acks(ChatState& state) {
    // Reset before sending, so that an ack owed from now on posts a flush of its own.
    state.acks_posted = false;
    std::vector<OwedAck> owed;
    // Swapped out, so that the list being walked is not the one owe_ack() appends to.
    owed.swap(state.owed_acks);
    send_acks(state, owed);
    owed.clear();
    if (state.owed_acks.empty()) state.owed_acks.swap(owed);  // its room serves the next turn
}

// How many held acks go out in one go. Each frame is a write and wakes its page; the acks of
// many connections can fall due on the same tick (connections that sent together are spaced
// together), and the messages that arrive meanwhile should not wait behind all of them.
constexpr std::size_t held_acks_per_turn = 16;

// Sends the held acks as they fall due, looking every twentieth of the spacing (one timer for
// the chat), a few frames at a time with the loop's other work in between.
web::Task<> tick_held_acks(ChatState& state) {
    std::vector<OwedAck> due;
    while (!state.held_acks.empty()) {
        // With the default spacing of 250 ms a look comes every 12.5 ms, which is about how late a
        // held ack goes out.
        co_await web::sleep(state.delivery_policy.ack_spacing / 20);
        const auto now = PacingClock::now();
        // Brings the due entries to the front and keeps the order within both groups, so
        // connections are served in the order they were held.
        auto later = std::stable_partition(state.held_acks.begin(), state.held_acks.end(),
                                           [&](const OwedAck& entry) { return entry.due <= now; });
        // Moved to a local list before any suspension: owe_ack() may append to held_acks between
        // batches, which would invalidate iterators into it.
        due.assign(std::make_move_iterator(state.held_acks.begin()), std::make_move_iterator(later));
        state.held_acks.erase(state.held_acks.begin(), later);
        for (std::size_t at = 0; at < due.size(); at += held_acks_per_turn) {
            // Yields between batches, not before the first: 40 due acks go out as 16, 16 and 8
            // with two yields.
            if (at > 0) co_await asio::post(state.executor, asio::use_awaitable);
            send_acks(state, std::span(due).subspan(at, std::min(held_acks_per_turn, due.size() - at)));
        }
        due.clear();
    }
    // No suspension lies between the loop's last check and this line, so an ack held later finds
    // the flag cleared and starts a new ticker.
    state.acks_ticking = false;
}

// Gives up the login's visitors' kept messages once the wait for the login is over.
web::Task<> await_login(ChatState& state, std::string support_index, PacingClock::time_point deadline) {
    // The index is a parameter by value because the caller's string may be gone after this sleep.
    co_await web::sleep(deadline - PacingClock::now());
    auto absent = state.absent_logins.find(support_index);
    // The deadline also tells which absence this task belongs to. If the login left at 0 s with a
    // 30 s wait, came back and left again at 10 s, the entry now says 40 s; the task waking at 30
    // s returns and leaves the work to the later one.
    if (absent == state.absent_logins.end() || absent->second != deadline) co_return;
    if (state.supports.find(support_index)) co_return;
    auto dialogs = state.support_dialogs.find(support_index);
    if (dialogs == state.support_dialogs.end()) co_return;
    for (const std::string& dialog : dialogs->second) {
        KeptMessages::Dialog* held = state.kept_visitor_messages.find(dialog);
        if (!held || held->messages.empty()) continue;
        std::vector<std::uint64_t> ids;
        // A message without a sender's number (0) is given up silently, as there is no id by which
        // its page could be told.
        for (const KeptMessages::Message& message : state.kept_visitor_messages.take_all(*held))
            if (message.sender_id) ids.push_back(message.sender_id);
        if (!ids.empty()) fail(state, Direction::to_agent, dialog, ids, "offline");
    }
}

// The loop has no exit, so one start lasts for the life of the chat and `sweeping` stays set.
web::Task<> sweep_expired(ChatState& state) {
    for (;;) {
        co_await web::sleep(state.delivery_policy.expiry_sweep);
        const auto now = PacingClock::now();
        // Dialogs are only collected during expire() and told afterwards, so that the failures are
        // sent and cleared once the walk over the store is over.
        std::vector<std::string> to_tell;
        state.kept_replies.expire(now, [&](const std::string& dialog, KeptMessages::Dialog&) { to_tell.push_back(dialog); });
        for (const std::string& dialog : to_tell) tell_untold(state, Direction::to_visitor, dialog);
        to_tell.clear();
        state.kept_visitor_messages.expire(now,
                                           [&](const std::string& dialog, KeptMessages::Dialog&) { to_tell.push_back(dialog); });
        for (const std::string& dialog : to_tell) tell_untold(state, Direction::to_agent, dialog);
    }
}

}  // namespace

std::uint64_t positive_number(const text::Value& value) {
    if (!value.is_integer()) return 0;
    const text::Integer& n = value.as_integer();
    // Up to 2^53 a JavaScript number holds every integer exactly. The bound is included:
    // 9007199254740992 passes and 9007199254740993 gives 0. Comparing before the cast keeps large
    // values from wrapping.
    if (n <= 0 || n > text::Integer(1) << 53) return 0;
    return static_cast<std::uint64_t>(n);
}

std::uint64_t message_id(const text::Value& message) {
    const text::Table* object = message.get_if<text::Table>();
    if (!object) return 0;
    const text::Value* id = object->find("id");
    return id ? positive_number(*id) : 0;
}

web::Task<> pass_reply(ChatState& state, std::string dialog, KeptMessages::Message reply) {
    text::require_utf8(reply.text);
    KeptMessages& kept = state.kept_replies;
    // Nothing may overtake a reply that waits or is on its way: then this one waits behind it.
    const KeptMessages::Dialog* held = kept.find(dialog);
    const bool behind = held && (held->delivering || kept.holds(dialog, PacingClock::now()));
    std::shared_ptr<item_chat> visitor = state.dialog_customers.find(dialog);
    // Only a page without numbers is written to directly. One that acknowledges goes through the
    // store, which gives the reply its id and holds it until the ack.
    if (visitor && !visitor->removed() && !visitor->closing() && !behind && !visitor->channel().acks) {
        // A refused write falls through, and the reply is kept like one whose visitor is away.
        if (visitor->queue_message(reply.text)) {
            // A delivered reply's record that cannot be written leaves the reply delivered all the same.
            if (state.log) state.log->try_write(reply.record);
            co_return;
        }
    }
    // Read before the reply is moved into keep(), because the failure below still needs it.
    const std::uint64_t sender_id = reply.sender_id;
    KeptMessages::Dialog& waiting = kept.dialog(dialog);
    if (!kept.keep(waiting, std::move(reply), PacingClock::now())) {
        if (sender_id) fail(state, Direction::to_visitor, dialog, {sender_id}, "full");
        tell_untold(state, Direction::to_visitor, dialog);  // outstayed ones, found while making room
        co_return;
    }
    start_expiry_sweep(state);
    start_delivery(state, Direction::to_visitor, dialog, waiting);
}

void owe_ack(ChatState& state, const std::shared_ptr<web::WebSocketHandler>& connection, AckChannel& channel,
             Direction sends, const std::string& dialog) {
    // A dialog is listed once however many messages came in, since the frame carries only its
    // highest number.
    if (std::find(channel.owed.begin(), channel.owed.end(), dialog) == channel.owed.end()) channel.owed.push_back(dialog);
    // The entry already listed will send everything in channel.owed, including the dialog just
    // added.
    if (channel.owing) return;
    channel.owing = true;
    // With a spacing of 250 ms and the last frame at 0 ms, an ack owed at 100 ms is held until 250
    // ms, while one owed at 400 ms goes out after this loop turn.
    const auto due = channel.last_ack + state.delivery_policy.ack_spacing;
    if (PacingClock::now() < due && state.executor) {
        state.held_acks.push_back(OwedAck{connection, &channel, sends, due});
        if (!state.acks_ticking) {
            state.acks_ticking = true;
            spawn(state, tick_held_acks(state));
        }
        return;
    }
    state.owed_acks.push_back(OwedAck{connection, &channel, sends});
    if (state.acks_posted || !state.executor) return;
    state.acks_posted = true;
    // After this loop turn, when every message that arrived with this one has been taken and the
    // writes of what they forward have begun; one job for all the connections owed an ack.
    asio::post(state.executor, [&state] { asio::post(state.executor, [&state] { flush_acks(state); }); });
}

void send_detached(ChatState&, const std::shared_ptr<web::WebSocketHandler>& connection, std::string text) {
    connection->queue_message(std::move(text));
}

void fail(ChatState& state, Direction direction, const std::string& dialog, const std::vector<std::uint64_t>& ids,
          const std::string& reason) {
    if (ids.empty()) return;
    Receiver sender = sender_of(state, direction, dialog);
    if (sender && sender.channel->acks && !sender.connection->closing()) {
        send_detached(state, sender.connection, failed_frame(dialog, ids, reason));
        return;
    }
    // Stored under the direction of the failed messages, where tell_untold() looks for it when the
    // sender is back.
    KeptMessages::Dialog& held = kept_for(state, direction).dialog(dialog);
    for (std::uint64_t id : ids) KeptMessages::note_failure(held, id, reason);
}

void tell_untold(ChatState& state, Direction direction, const std::string& dialog) {
    KeptMessages::Dialog* held = kept_for(state, direction).find(dialog);
    if (!held || held->untold.empty()) return;
    Receiver sender = sender_of(state, direction, dialog);
    // The failures stay noted until the sender has a connection that acknowledges and is not
    // closing.
    if (!sender || !sender.channel->acks || sender.connection->closing()) return;
    // One frame per reason, in the order the failures came.
    std::vector<std::string> reasons;
    for (const auto& failure : held->untold)
        if (std::find(reasons.begin(), reasons.end(), failure.reason) == reasons.end()) reasons.push_back(failure.reason);
    // Failures 3 full, 4 expired, 5 full become two frames: full with ids 3 and 5, then expired
    // with id 4.
    for (const std::string& reason : reasons) {
        std::vector<std::uint64_t> ids;
        for (const auto& failure : held->untold)
            if (failure.reason == reason) ids.push_back(failure.sender_id);
        send_detached(state, sender.connection, failed_frame(dialog, ids, reason));
    }
    held->untold.clear();
}

void deliver(ChatState& state, Direction direction, const std::string& dialog) {
    // Entries are never erased: the reference stays.
    deliver(state, direction, dialog, kept_for(state, direction).dialog(dialog));
}

void deliver(ChatState& state, Direction direction, const std::string& dialog, KeptMessages::Dialog& held) {
    KeptMessages& kept = kept_for(state, direction);
    // A delivery already under way takes over: its loop reads the list anew in each round and so
    // also reaches messages added since it began.
    if (held.delivering) return;
    held.delivering = true;
    // Resets the flag on every way out, exceptions included; left set, it would block all later
    // deliveries of the dialog.
    struct Delivering {
        KeptMessages::Dialog& held;
        ~Delivering() { held.delivering = false; }
    } delivering{held};

    Receiver receiver = receiver_of(state, direction, dialog);
    for (;;) {
        if (!receiver || receiver.connection->closing()) break;
        const std::uint64_t serial = receiver.channel->serial;
        // Done before the next message is chosen, so that one past its stay is reported as failed
        // instead of sent.
        kept.drop_outstayed(held, PacingClock::now());
        if (!held.untold.empty()) tell_untold(state, direction, dialog);
        if (held.messages.empty()) break;
        // A connection new to the dialog gets everything held, from the first.
        if (held.written_to != serial) {
            held.written_to = serial;
            held.written_id = 0;
        }
        const std::uint64_t first_id = held.messages.front().id;
        // Turns the last written id into a position, which counts on held ids running without
        // gaps. Holding 5, 6, 7 with 5 written gives 1, message 6; with 7 written it gives 3, the
        // end. After a reset to 0 it starts at the front.
        const std::size_t at = held.written_id < first_id ? 0 : static_cast<std::size_t>(held.written_id - first_id + 1);
        if (at >= held.messages.size()) break;
        auto next = held.messages.begin() + static_cast<std::ptrdiff_t>(at);
        const std::uint64_t id = next->id;
        const bool numbered = receiver.channel->acks;
        if (!receiver.connection->queue_message(numbered ? numbered_text(direction, *next) : next->text)) {
            // Another connection may have taken the dialog up meanwhile: it gets the rest.
            Receiver now = receiver_of(state, direction, dialog);
            // The same connection refused, so the rest stays held for a later delivery.
            if (now.connection == receiver.connection) break;
            receiver = std::move(now);
            continue;
        }
        // Noted only after the write was accepted, so a refused message is tried again on the next
        // connection.
        held.written_id = id;
        // The stamp ties the message to this connection: acknowledge() and the unacknowledged
        // watch both go by it.
        next->sent_to = serial;
        next->sent_at = PacingClock::now();
        if (numbered) {
            start_watch(state, receiver.connection, *receiver.channel);
        } else if (at == 0) {
            // A page without numbers has it once queued.
            KeptMessages::Message done = kept.pop_front(held);
            write_record(state, direction, dialog, done, receiver.agent);
        }
    }
}

void start_delivery(ChatState& state, Direction direction, const std::string& dialog) {
    KeptMessages::Dialog* held = kept_for(state, direction).find(dialog);
    if (held) start_delivery(state, direction, dialog, *held);
}

void start_delivery(ChatState& state, Direction direction, const std::string& dialog, KeptMessages::Dialog& held) {
    if (held.delivering || held.messages.empty()) return;
    deliver(state, direction, dialog, held);
}

void acknowledge(ChatState& state, Direction direction, const std::string& dialog, std::uint64_t id,
                 const std::shared_ptr<web::WebSocketHandler>& receiver, std::uint64_t receiver_serial) {
    KeptMessages& kept = kept_for(state, direction);
    KeptMessages::Dialog* held = kept.find(dialog);
    if (!held) return;
    support_qa* agent = direction == Direction::to_agent ? dynamic_cast<support_qa*>(receiver.get()) : nullptr;
    // Records only gather in state.records here; the caller has to follow its acks with
    // write_acknowledged_records() to get them into the log.
    kept.acknowledge(*held, id, receiver_serial,
                     [&](KeptMessages::Message& m) { add_record(state.records, direction, dialog, m, agent); });
}

void write_acknowledged_records(ChatState& state) { write_records(state, state.records); }

void acknowledge_on_take_up(ChatState& state, Direction direction, const std::string& dialog, std::uint64_t id,
                            const std::shared_ptr<web::WebSocketHandler>& receiver) {
    KeptMessages& kept = kept_for(state, direction);
    KeptMessages::Dialog* held = kept.find(dialog);
    if (!held) return;
    support_qa* agent = direction == Direction::to_agent ? dynamic_cast<support_qa*>(receiver.get()) : nullptr;
    // Only what was written to some page can have been received.
    while (!held->messages.empty() && held->messages.front().id <= id && held->messages.front().sent_to != 0) {
        KeptMessages::Message done = kept.pop_front(*held);
        add_record(state.records, direction, dialog, done, agent);
    }
    // Also writes records gathered earlier and not yet written, ahead of these, which keeps the
    // log in order.
    write_records(state, state.records);
}

void agent_left(ChatState& state, const std::string& support_index, bool closed_on_purpose) {
    const auto wait = closed_on_purpose ? state.delivery_policy.closed_agent_wait : state.delivery_policy.dropped_agent_wait;
    const auto deadline = PacingClock::now() + wait;
    // Stored before the task starts, because the task compares its own deadline with this entry.
    // Overwriting an older deadline retires the task that waits for it.
    state.absent_logins[support_index] = deadline;
    spawn(state, await_login(state, support_index, deadline));
}

// An entry past its deadline answers false even while it is still in the map.
bool login_awaited(ChatState& state, const std::string& support_index) {
    auto absent = state.absent_logins.find(support_index);
    return absent != state.absent_logins.end() && PacingClock::now() < absent->second;
}

void end_dialog(ChatState& state, const std::string& dialog) {
    // A second end of the same dialog stops here, so nobody is told twice.
    if (!state.ended_dialogs.insert(dialog).second) return;
    for (Direction direction : {Direction::to_agent, Direction::to_visitor}) {
        KeptMessages& kept = kept_for(state, direction);
        KeptMessages::Dialog* held = kept.find(dialog);
        if (!held || held->messages.empty()) continue;
        std::vector<std::uint64_t> ids;
        for (const KeptMessages::Message& message : kept.take_all(*held))
            if (message.sender_id) ids.push_back(message.sender_id);
        fail(state, direction, dialog, ids, "ended");
    }
    // Told last, so the agent has the failures of its own replies before the dialog is reported as
    // ended.
    std::shared_ptr<support_qa> agent = agent_of(state, dialog);
    if (agent && agent->channel().acks && !agent->closing()) send_detached(state, agent, ended_frame(dialog));
}

std::string ack_frame(ChatState& state, Direction sends, const std::vector<std::string>& dialogs) {
    KeptMessages& kept = kept_for(state, sends);
    std::string json = R"({"type": "ack", "acks": {)";
    bool first = true;
    for (const std::string& dialog : dialogs) {
        if (!first) json += ", ";
        first = false;
        text::detail::append_json(json, text::Value(dialog), {});
        json += ": ";
        // Read while the frame is built, so messages taken after the ack was first owed are
        // covered too. A dialog without an entry reports 0, as in {"type": "ack", "acks": {"a":
        // 12, "b": 0}}.
        const KeptMessages::Dialog* held = kept.find(dialog);
        json += std::to_string(held ? held->taken : 0);
    }
    json += "}}";
    return json;
}

std::string failed_frame(const std::string& dialog, const std::vector<std::uint64_t>& ids, std::string_view reason) {
    std::string json = R"({"type": "failed", "dialog_index": )";
    text::detail::append_json(json, text::Value(dialog), {});
    json += R"(, "ids": [)";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) json += ", ";
        json += std::to_string(ids[i]);
    }
    json += R"(], "reason": ")";
    // Appended without escaping, so a reason must be a plain word such as full or ended, free of
    // quotes and backslashes.
    json += reason;
    json += "\"}";
    return json;
}

std::string ended_frame(const std::string& dialog) {
    std::string json = R"({"type": "ended", "dialog_index": )";
    text::detail::append_json(json, text::Value(dialog), {});
    json += R"(, "reason": "handed_over"})";
    return json;
}

void start_expiry_sweep(ChatState& state) {
    // Without an executor the flag stays unset, so a later call can still start the sweep.
    if (state.sweeping || !state.executor) return;
    state.sweeping = true;
    spawn(state, sweep_expired(state));
}

}  // namespace chat
