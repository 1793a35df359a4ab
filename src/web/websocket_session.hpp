#pragma once
// One WebSocket connection after the handshake: reads frames and hands complete messages to the
// handler one at a time, sends through its own bounded queue (one write at a time, in queue
// order, never waited for by the senders), and runs the closing handshake.

#include "web/http_types.hpp"
#include "web/task.hpp"
#include "web/fair_budget.hpp"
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
#include <span>
#include <string>
#include <vector>

namespace web::detail {

inline constexpr std::size_t message_limit = 10 * 1024 * 1024;
inline constexpr std::chrono::seconds close_wait{5};

inline constexpr std::uint16_t policy_violation = 1008;
inline constexpr std::uint16_t try_again_later = 1013;

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    // `budget`: the memory that the messages in progress on all connections share.
    WebSocketSession(Socket socket, std::string unread_input, std::shared_ptr<WebSocketHandler> handler,
                     WebSocketLimits limits, FairBudget::Account budget);

    // Opens the handler, hands over messages until the connection ends, then runs on_close.
    Task<> run(Args args);
    Socket::executor_type executor() { return socket_.get_executor(); }

    // Queues a text message; false when the connection is closed or closing, or when its queue
    // is over its bound (the connection is then dropped).
    bool queue_message(std::string text);
    void close(int code, std::string reason);
    bool closing() const { return state_ != State::open; }
    // Waits `time`, reading meanwhile to notice the peer's close or the end of its stream; false
    // when the connection closed (or its peer's close arrived) before the time was up.
    Task<bool> wait_while_open(std::chrono::steady_clock::duration time);

private:
    enum class State { open, closing, closed };

    struct Outgoing {
        std::array<unsigned char, 10> head{};
        std::size_t head_size = 0;
        Opcode opcode = Opcode::text;
        std::string payload;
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
    // Sends pings to a silent peer, drops one that stays silent or does not take what is sent to
    // it, closes a stalled message.
    Task<> watch();
    // Sends a close for what the peer sent and reads on, discarding, until the peer's close, the
    // end of its stream or the closing wait. `skip` payload bytes of the current frame are still
    // to come; `framed`: whether the frames after them can still be told apart.
    Task<> fail(std::uint16_t code, std::string_view reason, std::uint64_t skip, bool framed);
    // Whether the buffered input holds the peer's close frame (looked for from frame to frame).
    bool close_buffered() const;

    bool enqueue(Opcode opcode, std::string payload);
    Task<> write_queued();
    // Waits until the queue has gone out (or the connection was dropped).
    Task<> flushed();
    void start_close_timer();
    void drop();

    Socket socket_;
    boost::beast::flat_buffer input_;
    std::shared_ptr<WebSocketHandler> handler_;
    State state_ = State::open;
    boost::asio::steady_timer close_timer_;
    bool close_timer_started_ = false;

    // Sending.
    std::deque<Outgoing> queue_;
    std::vector<Outgoing> in_flight_;  // the frames of the write going on
    std::vector<boost::asio::const_buffer> buffers_;
    std::uint64_t queued_bytes_ = 0;  // queued and in flight, not yet taken by the network
    Outgoing* queued_pong_ = nullptr;  // a pong still in the queue, answered by the latest ping
    bool writing_ = false;
    bool close_queued_ = false;
    bool shutdown_after_close_ = false;
    boost::asio::steady_timer flush_timer_;

    WebSocketLimits limits_;
    FairBudget::Account budget_;  // this connection's part of the messages' budget
    using Clock = std::chrono::steady_clock;
    Clock::time_point heard_;          // when the peer's last bytes arrived
    bool ping_sent_ = false;           // since then
    Clock::time_point ping_time_;
    bool in_message_ = false;          // a message has begun and is not whole yet
    Clock::time_point progress_;       // when its last byte arrived
    Clock::time_point sent_;           // when the network last took queued bytes (or the queue began)
    bool peer_close_seen_ = false;     // found in the input while a message was being handled
    bool handling_ = false;            // a message is being handled: nothing else reads
    bool holding_ = false;             // wait_while_open reads meanwhile
    boost::asio::steady_timer watch_timer_;
    boost::asio::steady_timer pause_timer_;
    boost::asio::steady_timer hold_timer_;
};

// The payload of a close frame: the code (two bytes, most significant first) and the reason,
// cut to fit the 125 bytes of a control frame without splitting a character.
std::string close_payload(std::uint16_t code, std::string_view reason);

}  // namespace web::detail
