#pragma once
// One WebSocket connection after the handshake: reads frames and hands complete messages to the
// handler one at a time, sends through a queue (one write at a time, in call order), and runs the
// closing handshake.

#include "web/http_types.hpp"
#include "web/task.hpp"
#include "web/websocket_frame.hpp"
#include "web/websocket_handler.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace web::detail {

inline constexpr std::size_t message_limit = 10 * 1024 * 1024;
inline constexpr std::chrono::seconds close_wait{5};

// A coroutine suspended until another one lets it go on (resumed through its own executor).
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void resume() = 0;
};

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(Socket socket, std::string unread_input, std::shared_ptr<WebSocketHandler> handler);

    // Opens the handler, hands over messages until the connection ends, then runs on_close.
    Task<> run(Args args);
    Socket::executor_type executor() { return socket_.get_executor(); }

    // Queues a frame and waits until it was written; false when it could not be.
    Task<bool> send(Opcode opcode, std::string payload);
    void close(int code, std::string reason);
    bool closing() const { return state_ != State::open; }

private:
    enum class State { open, closing, closed };

    struct Outgoing {
        std::array<unsigned char, 10> head{};
        std::size_t head_size = 0;
        Opcode opcode;
        std::string payload;
        std::unique_ptr<Waiter> waiter;  // the sender, while it waits in line
        bool sent = false;
    };

    Task<> receive_messages();
    // Reads until at least `size` bytes are buffered; false when the connection ended.
    Task<bool> fill(std::size_t size);
    // Sends a close and ends the connection: the peer gets `close_wait` to finish, unread data is
    // discarded meanwhile.
    Task<> fail(std::uint16_t code, std::string_view reason);
    // Writes whole frames in one piece; false when the connection was lost.
    Task<bool> write_frames(std::span<const std::shared_ptr<Outgoing>> frames);
    Task<> write_queued();
    static Task<> send_close(std::shared_ptr<WebSocketSession> self, std::string payload);
    void start_close_timer();
    void drop();

    Socket socket_;
    boost::beast::flat_buffer input_;
    std::shared_ptr<WebSocketHandler> handler_;
    State state_ = State::open;
    bool close_sent_ = false;
    bool writing_ = false;
    std::deque<std::shared_ptr<Outgoing>> queue_;
    std::vector<boost::asio::const_buffer> buffers_;
    boost::asio::steady_timer close_timer_;
    bool close_timer_started_ = false;
};

// The payload of a close frame: the code (two bytes, most significant first) and the reason,
// cut to fit the 125 bytes of a control frame without splitting a character.
std::string close_payload(std::uint16_t code, std::string_view reason);

}  // namespace web::detail
