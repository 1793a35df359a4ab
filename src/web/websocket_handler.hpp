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
// - write_message(text) sends one text message and completes once it was written; sends from any
//   handler are queued, so each message goes out whole and in the order the sends were made. It
//   throws at once (sending nothing) when the connection is closed or closing, and throws when the
//   connection breaks during the send.
// - close(code, reason) sends a close frame; the connection then counts as closing and is closed
//   when the peer's close arrives, or after 5 seconds at the latest. Messages arriving before the
//   peer's close are still handed over.
// - on_close() runs exactly once for every opened connection, however it ends.
// - remote_address() is the peer's IP address, set before open() runs.

#include "web/task.hpp"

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
