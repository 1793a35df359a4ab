#include "web/websocket_session.hpp"

#include "text/strings.hpp"
#include "web/body_budget.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace web::detail {

namespace asio = boost::asio;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// Frames waiting while another write goes on are sent together, up to these limits.
constexpr std::size_t max_batch_frames = 64;
constexpr std::size_t max_batch_bytes = 1024 * 1024;
// Reads for frame headers and small frames take this much at a time. Kept small: every idle
// connection holds one such buffer.
constexpr std::size_t read_chunk = 2048;
// Reads of a large payload take up to this much at a time; the input buffer shrinks back after
// the message.
constexpr std::size_t payload_chunk = 64 * 1024;
// A message is held in pieces of this size while it arrives.
constexpr std::size_t piece_size = 64 * 1024;
// A payload that arrives in reads this small is read no more often than once per `trickle_pause`:
// the bytes of a frame sent a byte per segment gather meanwhile, so it costs about as many reads
// as a frame sent whole.
constexpr std::size_t small_read = 512;
constexpr std::chrono::milliseconds trickle_pause{25};

template <class Handler>
class HandlerWaiter : public Waiter {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}
    void resume() override {
        auto executor = asio::get_associated_executor(handler_);
        asio::post(executor, std::move(handler_));
    }

private:
    Handler handler_;
};

}  // namespace

std::string close_payload(std::uint16_t code, std::string_view reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    std::size_t size = std::min<std::size_t>(reason.size(), 123);
    while (size > 0 && size < reason.size() && (static_cast<unsigned char>(reason[size]) & 0xC0) == 0x80) --size;
    payload += reason.substr(0, size);
    return payload;
}

WebSocketSession::WebSocketSession(Socket socket, std::string unread_input, std::shared_ptr<WebSocketHandler> handler,
                                   WebSocketLimits limits, std::shared_ptr<BodyBudget> unfinished_messages)
    : socket_(std::move(socket)),
      handler_(std::move(handler)),
      close_timer_(socket_.get_executor()),
      limits_(limits),
      unfinished_messages_(std::move(unfinished_messages)),
      heard_(Clock::now()),
      watch_timer_(socket_.get_executor()),
      pause_timer_(socket_.get_executor()) {
    auto space = input_.prepare(unread_input.size());
    asio::buffer_copy(space, asio::buffer(unread_input));
    input_.commit(unread_input.size());
}

void WebSocketSession::Assembly::append(const char* data, std::size_t size) {
    size_ += size;
    while (size > 0) {
        if (pieces_.empty() || pieces_.back().size() == piece_size) pieces_.emplace_back();
        std::vector<char>& piece = pieces_.back();
        const std::size_t n = std::min(size, piece_size - piece.size());
        // Grown by doubling, but never past the piece's size (a vector takes what it is asked).
        if (piece.size() + n > piece.capacity())
            piece.reserve(std::min(piece_size, std::max(piece.size() + n, 2 * piece.capacity())));
        piece.insert(piece.end(), data, data + n);
        data += n;
        size -= n;
    }
}

std::string WebSocketSession::Assembly::take() {
    std::string whole;
    whole.reserve(size_);
    for (const std::vector<char>& piece : pieces_) whole.append(piece.data(), piece.size());
    pieces_.clear();
    size_ = 0;
    return whole;
}

Task<> WebSocketSession::run(Args args) {
    auto self = shared_from_this();
    handler_->session_ = self;
    bool opened = true;
    try {
        co_await handler_->open(std::move(args));
    } catch (const std::exception&) {
        opened = false;
    }
    if (opened && state_ != State::closed) {
        heard_ = Clock::now();
        asio::co_spawn(socket_.get_executor(), watch(), asio::detached);
        co_await receive_messages();
    }
    drop();
    close_timer_.cancel();
    try {
        handler_->on_close();
    } catch (const std::exception&) {
    }
}

Task<bool> WebSocketSession::read_some(std::size_t most) {
    auto [ec, n] = co_await socket_.async_read_some(input_.prepare(most), as_result);
    if (ec) co_return false;
    input_.commit(n);
    heard_ = Clock::now();
    ping_sent_ = false;
    co_return true;
}

Task<bool> WebSocketSession::fill(std::size_t size) {
    while (input_.size() < size) {
        const bool read = co_await read_some(std::max<std::size_t>(size - input_.size(), read_chunk));
        if (!read) co_return false;
    }
    co_return true;
}

Task<> WebSocketSession::watch() {
    auto self = shared_from_this();
    while (state_ == State::open) {
        const auto now = Clock::now();
        if (in_message_ && now - progress_ >= limits_.message_stall) {
            close(policy_violation, "message stalled");
            break;
        }
        if (ping_sent_ && now - ping_time_ >= limits_.pong_wait) {
            drop();  // the peer is gone: no close handshake to wait for
            break;
        }
        if (!ping_sent_ && now - heard_ >= limits_.ping_after) {
            ping_sent_ = true;
            ping_time_ = now;
            // Not awaited: a peer that reads nothing must not hold the watch.
            asio::co_spawn(socket_.get_executor(), send_detached(self, Opcode::ping, {}), asio::detached);
        }
        auto next = ping_sent_ ? ping_time_ + limits_.pong_wait : heard_ + limits_.ping_after;
        if (in_message_) next = std::min(next, progress_ + limits_.message_stall);
        watch_timer_.expires_at(std::max(next, now + std::chrono::milliseconds(1)));
        co_await watch_timer_.async_wait(as_result);  // cancelled: the loop looks again
    }
}

Task<> WebSocketSession::receive_messages() {
    Assembly message;
    bool binary = false;
    for (;;) {
        std::optional<FrameHeader> header;
        while (!(header = parse_frame_header({static_cast<const char*>(input_.data().data()), input_.size()})))
            if (!co_await fill(input_.size() + 1)) co_return;

        const std::uint8_t opcode = header->opcode;
        const bool control = is_control(opcode);
        if (const std::uint16_t refusal = frame_refusal(*header, in_message_, message.size(), message_limit)) {
            message = Assembly();  // freed now, not after the closing wait
            co_await fail(refusal, refusal == message_too_big ? "message too big" : "");
            co_return;
        }
        input_.consume(header->size);

        if (control) {
            const std::size_t length = static_cast<std::size_t>(header->length);
            if (!co_await fill(length)) co_return;
            std::string payload(static_cast<const char*>(input_.data().data()), length);
            input_.consume(length);
            unmask(payload.data(), payload.size(), header->mask, 0);
            if (opcode == static_cast<std::uint8_t>(Opcode::ping)) {
                if (state_ == State::open) co_await send(Opcode::pong, std::move(payload));
            } else if (opcode == static_cast<std::uint8_t>(Opcode::close)) {
                handler_->peer_closed_ = true;
                if (!close_payload_acceptable(payload)) {
                    co_await fail(protocol_error, "");
                    co_return;
                }
                if (state_ == State::open) {
                    // The peer closes first: answer with its code, then end the connection.
                    state_ = State::closing;
                    start_close_timer();
                    co_await send(Opcode::close, payload.substr(0, 2));
                }
                co_return;
            }
            continue;
        }

        // A data frame: its payload joins the message as it arrives, charged to the budget that
        // all messages still arriving share; nothing is taken ahead of the bytes.
        if (opcode != 0) {
            in_message_ = true;
            progress_ = Clock::now();
            binary = opcode == static_cast<std::uint8_t>(Opcode::binary);
            // The watch looks again when it would otherwise look later than this message's stall.
            if (watch_timer_.expiry() > progress_ + limits_.message_stall) watch_timer_.cancel();
        }
        std::uint64_t remaining = header->length;
        std::uint64_t offset = 0;
        while (remaining > 0) {
            if (input_.size() == 0) {
                const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, payload_chunk));
                const bool read = co_await read_some(std::max(most, read_chunk));
                if (!read) co_return;
                if (input_.size() < small_read && input_.size() < remaining) {
                    pause_timer_.expires_after(trickle_pause);
                    co_await pause_timer_.async_wait(as_result);
                    if (state_ == State::closed) co_return;
                }
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input_.size()));
            if (!unfinished_messages_->recharge(charge_, message.size() + n)) {
                message = Assembly();
                co_await fail(try_again_later, "server busy");
                co_return;
            }
            char* data = static_cast<char*>(input_.data().data());
            unmask(data, n, header->mask, offset);
            message.append(data, n);
            input_.consume(n);
            remaining -= n;
            offset += n;
            progress_ = Clock::now();
        }
        if (!header->fin) continue;

        in_message_ = false;
        std::string whole = message.take();
        unfinished_messages_->release(charge_);
        if (input_.capacity() > 2 * read_chunk && input_.size() <= read_chunk) input_.shrink_to_fit();
        if (!binary && !text::is_valid_utf8(whole)) co_return;  // dropped without a close
        try {
            // Named first: GCC 12 destroys a braced temporary argument of a coroutine twice.
            WebSocketMessage incoming{std::move(whole), binary};
            co_await handler_->on_message(std::move(incoming));
        } catch (const std::exception&) {
            // An error ends the handling of this message only.
        }
        if (state_ == State::closed) co_return;
    }
}

Task<> WebSocketSession::fail(std::uint16_t code, std::string_view reason) {
    unfinished_messages_->release(charge_);  // what arrives from now on is discarded
    start_close_timer();
    if (state_ == State::open) {
        state_ = State::closing;
        co_await send(Opcode::close, close_payload(code, reason));
    }
    if (state_ == State::closed) co_return;
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    char discard[read_chunk];
    for (;;) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(discard), as_result);
        if (ec) break;
    }
}

Task<bool> WebSocketSession::send(Opcode opcode, std::string payload) {
    auto item = std::make_shared<Outgoing>();
    item->head_size = make_frame_header(item->head, opcode, payload.size());
    item->opcode = opcode;
    item->payload = std::move(payload);
    if (!writing_) {
        writing_ = true;
        const bool sent = co_await write_frames(std::span(&item, 1));
        if (queue_.empty())
            writing_ = false;
        else
            asio::co_spawn(socket_.get_executor(), write_queued(), asio::detached);
        co_return sent;
    }
    // Another write is going on: wait in line until the writer has sent this frame (or failed).
    queue_.push_back(item);
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&item](auto handler) { item->waiter = std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler)); },
        asio::use_awaitable);
    co_return item->sent;
}

Task<> WebSocketSession::write_queued() {
    auto self = shared_from_this();
    std::vector<std::shared_ptr<Outgoing>> batch;
    while (!queue_.empty()) {
        // Whatever waits goes out in one write, each frame whole and in order.
        batch.clear();
        std::size_t bytes = 0;
        while (!queue_.empty() && batch.size() < max_batch_frames && bytes < max_batch_bytes) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
            bytes += batch.back()->payload.size();
            if (batch.back()->opcode == Opcode::close) break;
        }
        const bool sent = co_await write_frames(batch);
        for (auto& item : batch) {
            item->sent = sent;
            if (auto waiter = std::move(item->waiter)) waiter->resume();
        }
    }
    writing_ = false;
}

Task<bool> WebSocketSession::write_frames(std::span<const std::shared_ptr<Outgoing>> frames) {
    if (state_ == State::closed || close_sent_) co_return false;
    buffers_.clear();
    for (const auto& frame : frames) {
        buffers_.push_back(asio::buffer(frame->head.data(), frame->head_size));
        buffers_.push_back(asio::buffer(frame->payload));
    }
    auto [ec, n] = co_await asio::async_write(socket_, buffers_, as_result);
    if (ec) {
        drop();
        co_return false;
    }
    if (frames.back()->opcode == Opcode::close) close_sent_ = true;
    co_return true;
}

void WebSocketSession::close(int code, std::string reason) {
    if (state_ != State::open) return;
    state_ = State::closing;
    asio::co_spawn(socket_.get_executor(),
                   send_detached(shared_from_this(), Opcode::close,
                                 close_payload(static_cast<std::uint16_t>(code), reason)),
                   asio::detached);
    start_close_timer();
}

Task<> WebSocketSession::send_detached(std::shared_ptr<WebSocketSession> self, Opcode opcode, std::string payload) {
    co_await self->send(opcode, std::move(payload));
}

void WebSocketSession::start_close_timer() {
    if (close_timer_started_) return;
    close_timer_started_ = true;
    close_timer_.expires_after(close_wait);
    close_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (auto self = weak.lock(); self && !ec) self->drop();
    });
}

void WebSocketSession::drop() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    unfinished_messages_->release(charge_);
    watch_timer_.cancel();
    pause_timer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace web::detail
