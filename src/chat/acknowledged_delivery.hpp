#pragma once
// Delivery by acknowledgement, for the pages that opt into it (their first_connect or reconnect
// carries "ack"). Each chat message such a page sends carries a number, per dialog and direction;
// the server acknowledges what it has taken to the sender (at most one "ack" frame per connection
// and loop turn), keeps each message until the receiving page acknowledges it, sends again what a
// dead connection did not acknowledge when the dialog or the login is taken up, and tells the
// sender with "failed" which messages it gives up on. A connection that holds a message
// unacknowledged too long is closed as dead. Pages that do not opt in are served as before.

#include "chat/address_pacing.hpp"
#include "chat/kept_messages.hpp"
#include "text/value.hpp"
#include "web/task.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace web {
class WebSocketHandler;
}

namespace store {
class Logger;
}

namespace chat {

struct ChatState;

// The two directions of a dialog; each has its own numbers and its own kept messages.
enum class Direction { to_visitor, to_agent };

// How long the server waits on pages. Tests shorten them.
struct DeliveryPolicy {
    // A connection holding a message unacknowledged this long is closed as dead.
    PacingClock::duration unacknowledged_limit = std::chrono::seconds(10);
    // An agent connection that dropped: its dialogs wait this long for the login to come back
    // before the visitors' kept messages are given up ("offline", so the page moves them).
    PacingClock::duration dropped_agent_wait = std::chrono::seconds(30);
    // The same after the agent page closed its connection itself (tab closed, reload, logout).
    PacingClock::duration closed_agent_wait = std::chrono::seconds(5);
    // How often kept messages are looked at for their stay.
    PacingClock::duration expiry_sweep = std::chrono::seconds(15);
    // A connection is sent at most one "ack" frame per this time, so that the acks of a page that
    // sends fast share frames; a page that sends now and then has each at the end of the loop turn.
    PacingClock::duration ack_spacing = std::chrono::milliseconds(250);
};

// The close sent to a connection that holds a message unacknowledged too long.
inline constexpr int unacknowledged_close_code = 4000;
inline constexpr std::string_view unacknowledged_close_reason = "unacknowledged";

// What each chat connection holds for delivery by acknowledgement.
struct AckChannel {
    bool acks = false;         // the page opted in on this connection
    std::uint64_t serial = 0;  // names the connection in the kept messages; never 0 once opened
    std::vector<std::string> owed;  // dialogs whose "ack" the page is owed this loop turn
    bool owing = false;        // listed in the chat's owed or held acks
    PacingClock::time_point last_ack{};  // when its last "ack" frame was queued
    bool watching = false;     // the unacknowledged watch runs
};

// A connection owed an "ack" frame once the loop turn is over.
struct OwedAck {
    std::weak_ptr<web::WebSocketHandler> connection;
    AckChannel* channel = nullptr;  // the connection's own, valid while it lives
    Direction sends = Direction::to_agent;
    PacingClock::time_point due{};  // for an ack held back: when it goes out
};

// A number of the extension: a positive integer up to 2^53; 0 for any other value.
std::uint64_t positive_number(const text::Value& value);
// The number a chat message carries in "id"; 0 when there is none.
std::uint64_t message_id(const text::Value& message);

// Passes an agent's reply to the visitor of `dialog`: written at once to a page without numbers
// when nothing waits before it (recorded once written), else kept and delivered in order. A reply
// that a bound refuses is given up ("full"). Throws, sending and keeping nothing, when the text
// cannot be encoded.
web::Task<> pass_reply(ChatState& state, std::string dialog, KeptMessages::Message reply);

// Owes `connection` an "ack" for `dialog` (the sender's highest number taken in the direction
// that this connection sends); the acks owed go out in one frame once the loop turn is over.
void owe_ack(ChatState& state, const std::shared_ptr<web::WebSocketHandler>& connection, AckChannel& channel,
             Direction sends, const std::string& dialog);

// Queues a frame; a connection that is gone or closing misses it.
void send_detached(ChatState& state, const std::shared_ptr<web::WebSocketHandler>& connection, std::string text);

// Tells the sender of `direction` in `dialog` that these messages are given up; when it has no
// connection that acknowledges, it is told at its next one.
void fail(ChatState& state, Direction direction, const std::string& dialog, const std::vector<std::uint64_t>& ids,
          const std::string& reason);
// Sends the sender of `direction` in `dialog` the failures noted while it had no connection.
void tell_untold(ChatState& state, Direction direction, const std::string& dialog);

// Queues the dialog's kept messages of `direction`, oldest first, on the connection that
// receives them, until none is left to send or no connection takes them: with its number to a
// page that acknowledges (kept until acknowledged), as before to one that does not (removed and
// recorded once queued). Queuing never waits, so the delivery is done when this returns.
void deliver(ChatState& state, Direction direction, const std::string& dialog);
// The same, when the dialog holds messages and no delivery of it is going on.
void start_delivery(ChatState& state, Direction direction, const std::string& dialog);
// The same two for the dialog's kept messages already at hand (`held` is `dialog`'s).
void deliver(ChatState& state, Direction direction, const std::string& dialog, KeptMessages::Dialog& held);
void start_delivery(ChatState& state, Direction direction, const std::string& dialog, KeptMessages::Dialog& held);

// The receiver acknowledged every message of `dialog` up to `id` written to it: they leave and
// their records join those that write_acknowledged_records() writes, in order.
void acknowledge(ChatState& state, Direction direction, const std::string& dialog, std::uint64_t id,
                 const std::shared_ptr<web::WebSocketHandler>& receiver, std::uint64_t receiver_serial);
// Writes the records of the messages acknowledged since, in one piece.
void write_acknowledged_records(ChatState& state);
// A page took the dialog up on a new connection and has received every message up to `id`:
// they leave and are recorded; the rest is sent again.
void acknowledge_on_take_up(ChatState& state, Direction direction, const std::string& dialog, std::uint64_t id,
                            const std::shared_ptr<web::WebSocketHandler>& receiver);

// An agent connection ended while it held `support_index`: its dialogs wait for the login.
void agent_left(ChatState& state, const std::string& support_index, bool closed_on_purpose);
// Whether the dialogs of `support_index` still wait for the login to be taken up again.
bool login_awaited(ChatState& state, const std::string& support_index);

// The visitor's messages move to a new dialog: `dialog` ends. The visitor's kept messages and the
// agent's replies not yet delivered are given up ("ended"), and the agent is told.
void end_dialog(ChatState& state, const std::string& dialog);

// Starts the periodic look at kept messages that outstayed (their senders are told "expired").
void start_expiry_sweep(ChatState& state);

// The frames of the extension.
std::string ack_frame(ChatState& state, Direction sends, const std::vector<std::string>& dialogs);
std::string failed_frame(const std::string& dialog, const std::vector<std::uint64_t>& ids, std::string_view reason);
std::string ended_frame(const std::string& dialog);
inline constexpr std::string_view served_frame = R"({"type": "served"})";

}  // namespace chat
