#pragma once
// One WebSocket connection after the handshake: reads frames and hands complete messages to the
// handler one at a time, sends through a queue (one write at a time, in call order), and runs the
// closing handshake.

#include "web/http_types.hpp"
#include "web/task.hpp"
#include "web/websocket_frame.hpp"
#include "web/websocket_handler.hpp"
#include "web/websocket_limits.hpp"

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

class BodyBudget;

inline constexpr std::uint16_t policy_violation = 1008;
inline constexpr std::uint16_t try_again_later = 1013;

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    // `unfinished_messages`: the budget that the messages still arriving on all connections share.
    WebSocketSession(Socket socket, std::string unread_input, std::shared_ptr<WebSocketHandler> handler,
                     WebSocketLimits limits, std::shared_ptr<BodyBudget> unfinished_messages);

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

    // A message as it arrives: pieces of at most `piece_size` bytes, so that it takes no more
    // than the bytes received (and one piece) until it is whole.
    class Assembly {
    public:
        void append(const char* data, std::size_t size);
        std::size_t size() const { return size_; }
        // The whole message; the assembly is empty again.
        std::string take();

    private:
        std::vector<std::vector<char>> pieces_;  // each grown to at most `piece_size`
        std::size_t size_ = 0;
    };

    Task<> receive_messages();
    // Reads what arrives (at most `most` bytes) into the input buffer; false when the connection ended.
    Task<bool> read_some(std::size_t most);
    // Reads until at least `size` bytes are buffered; false when the connection ended.
    Task<bool> fill(std::size_t size);
    // Sends pings to a silent peer, drops one that stays silent, closes a stalled message.
    Task<> watch();
    // Sends a close and ends the connection: the peer gets `close_wait` to finish, unread data is
    // discarded meanwhile.
    Task<> fail(std::uint16_t code, std::string_view reason);
    // Writes whole frames in one piece; false when the connection was lost.
    Task<bool> write_frames(std::span<const std::shared_ptr<Outgoing>> frames);
    Task<> write_queued();
    static Task<> send_detached(std::shared_ptr<WebSocketSession> self, Opcode opcode, std::string payload);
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

    WebSocketLimits limits_;
    std::shared_ptr<BodyBudget> unfinished_messages_;
    std::uint64_t charge_ = 0;  // this connection's share of unfinished_messages_
    using Clock = std::chrono::steady_clock;
    Clock::time_point heard_;          // when the peer's last bytes arrived
    bool ping_sent_ = false;           // since then
    Clock::time_point ping_time_;
    bool in_message_ = false;          // a message has begun and is not whole yet
    Clock::time_point progress_;       // when its last byte arrived
    boost::asio::steady_timer watch_timer_;
    boost::asio::steady_timer pause_timer_;
};

// The payload of a close frame: the code (two bytes, most significant first) and the reason,
// cut to fit the 125 bytes of a control frame without splitting a character.
std::string close_payload(std::uint16_t code, std::string_view reason);

}  // namespace web::detail
