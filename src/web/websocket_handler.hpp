#pragma once
// Base of the WebSocket handlers. The connection object is owned by its session through a
// shared_ptr, so registries can hold std::weak_ptr and an entry lapses with its connection.
//
// Contract:
// - open(args) runs once after the handshake was accepted and finishes before any message is
//   handed over.
// - Messages are handed to on_message one at a time: the next only after the previous handling has
//   finished, all its waits included. Text messages arrive as text (already checked as UTF-8; an
//   invalid one drops the connection), binary ones as bytes. A message over 10,485,760 bytes closes
//   the connection with 1009 "message too big". An exception escaping on_message ends only the
//   handling of that message.
// - write_message(text) queues one text message on the connection's own send queue and
//   completes at once: it never waits for the network, so a peer that reads slowly or not at all
//   holds up nobody else. Queued messages go out whole and in the order they were queued.
//   It throws WebSocketClosed at once, queuing nothing, when the connection is closed or closing,
//   or when the bytes queued before it and not yet taken by the network are `send_queue` (4 MiB)
//   or more: the peer is not reading, and its connection is then dropped (on_close follows). A
//   connection whose queue is not empty and takes no byte for `send_stall` (10 s) is dropped too.
//   A queued message is written to the network later or, when the connection ends first, never:
//   a write that completed says nothing about delivery. queue_message(text) does the same from
//   plain code and answers false where write_message throws.
// - close(code, reason) queues a close frame behind the queued messages; the connection then
//   counts as closing, sends nothing more, and is closed when the peer's close arrives, when its
//   stream ends, or after 5 seconds at the latest. Messages arriving before the peer's close are
//   still handed over. A connection closed for what it sent (1002, 1009, 1013) reads and discards
//   what still comes meanwhile, so that its close reaches a peer that is still sending.
// - wait_while_open(time) waits `time` while the connection stays open; it ends early, with
//   false, when the connection closes meanwhile (the peer's close or the end of its stream, also
//   while a message is being handled, or a drop). Meant for pauses inside on_message; elsewhere
//   it waits the whole time and then tells whether the connection is still open.
// - The message being handled counts against the memory that messages in progress share (per
//   address and in all) until on_message has finished; the next message is not read before.
// - on_close() runs exactly once for every opened connection, however it ends.
// - remote_address() is the peer's IP address, set before open() runs.

#include "web/task.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web {

namespace detail {
class Dispatcher;
class WebSocketSession;
}

struct WebSocketClosed : std::runtime_error {
    WebSocketClosed() : std::runtime_error("websocket closed") {}
};

struct WebSocketMessage {
    std::string data;
    bool binary = false;
};

class WebSocketHandler : public std::enable_shared_from_this<WebSocketHandler> {
public:
    virtual ~WebSocketHandler() = default;

    virtual Task<> open(Args args);
    virtual Task<> on_message(WebSocketMessage message) = 0;
    virtual void on_close() {}

    // `text` must be valid UTF-8 (the caller checks generalized UTF-8 before).
    Task<> write_message(std::string text);
    // The same without a coroutine: false, queuing nothing, where write_message throws.
    bool queue_message(std::string text);
    Task<bool> wait_while_open(std::chrono::steady_clock::duration time);
    void close(int code, std::string reason);
    // True once the connection is closing or closed.
    bool closing() const;
    // True when the peer's close frame has arrived: the peer ended the connection on purpose.
    bool peer_closed() const;
    // The peer's IP address as text (e.g. "192.0.2.7"); empty when it could not be read.
    const std::string& remote_address() const { return remote_address_; }

private:
    friend class detail::Dispatcher;
    friend class detail::WebSocketSession;
    std::weak_ptr<detail::WebSocketSession> session_;
    std::string remote_address_;
    bool peer_closed_ = false;
};

}  // namespace web
