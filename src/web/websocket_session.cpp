#include "web/websocket_session.hpp"

#include "text/strings.hpp"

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
// Reads for frame headers and small frames take this much at a time; a large payload is read
// straight into its message. Kept small: every idle connection holds one such buffer.
constexpr std::size_t read_chunk = 2048;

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

WebSocketSession::WebSocketSession(Socket socket, std::string unread_input, std::shared_ptr<WebSocketHandler> handler)
    : socket_(std::move(socket)), handler_(std::move(handler)), close_timer_(socket_.get_executor()) {
    auto space = input_.prepare(unread_input.size());
    asio::buffer_copy(space, asio::buffer(unread_input));
    input_.commit(unread_input.size());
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
    if (opened && state_ != State::closed) co_await receive_messages();
    drop();
    close_timer_.cancel();
    try {
        handler_->on_close();
    } catch (const std::exception&) {
    }
}

Task<bool> WebSocketSession::fill(std::size_t size) {
    while (input_.size() < size) {
        auto [ec, n] = co_await socket_.async_read_some(
            input_.prepare(std::max<std::size_t>(size - input_.size(), read_chunk)), as_result);
        if (ec) co_return false;
        input_.commit(n);
    }
    co_return true;
}

Task<> WebSocketSession::receive_messages() {
    std::string message;
    bool in_message = false;
    bool binary = false;
    for (;;) {
        std::optional<FrameHeader> header;
        while (!(header = parse_frame_header({static_cast<const char*>(input_.data().data()), input_.size()})))
            if (!co_await fill(input_.size() + 1)) co_return;

        const std::uint8_t opcode = header->opcode;
        const bool control = is_control(opcode);
        if (const std::uint16_t refusal = frame_refusal(*header, in_message, message.size(), message_limit)) {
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

        // A data frame: its payload goes straight into the message.
        if (opcode != 0) {
            in_message = true;
            binary = opcode == static_cast<std::uint8_t>(Opcode::binary);
        }
        const std::size_t length = static_cast<std::size_t>(header->length);
        const std::size_t start = message.size();
        const std::size_t buffered = std::min(length, input_.size());
        message.append(static_cast<const char*>(input_.data().data()), buffered);
        input_.consume(buffered);
        // The rest is read straight into the message, which grows by what already arrived (at
        // least by `read_chunk`), never to the length the header declares before the bytes are
        // there.
        while (message.size() < start + length) {
            const std::size_t arrived = message.size() - start;
            const std::size_t piece = std::min(start + length - message.size(), std::max(arrived, read_chunk));
            const std::size_t at = message.size();
            message.resize(at + piece);
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(message.data() + at, piece), as_result);
            message.resize(at + n);
            if (ec) co_return;
        }
        unmask(message.data() + start, length, header->mask, 0);
        if (!header->fin) continue;

        in_message = false;
        if (!binary && !text::is_valid_utf8(message)) co_return;  // dropped without a close
        try {
            // Named first: GCC 12 destroys a braced temporary argument of a coroutine twice.
            WebSocketMessage incoming{std::move(message), binary};
            co_await handler_->on_message(std::move(incoming));
        } catch (const std::exception&) {
            // An error ends the handling of this message only.
        }
        message = std::string();
        if (state_ == State::closed) co_return;
    }
}

Task<> WebSocketSession::fail(std::uint16_t code, std::string_view reason) {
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
                   send_close(shared_from_this(), close_payload(static_cast<std::uint16_t>(code), reason)),
                   asio::detached);
    start_close_timer();
}

Task<> WebSocketSession::send_close(std::shared_ptr<WebSocketSession> self, std::string payload) {
    co_await self->send(Opcode::close, std::move(payload));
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
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace web::detail
