#include "web/websocket_session.hpp"

#include "text/strings.hpp"

#include <boost/asio/as_tuple.hpp>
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
constexpr std::uint16_t protocol_error = 1002;
constexpr std::uint16_t too_big = 1009;
// Reads for frame headers and small frames take this much at a time; a large payload is read
// straight into its message. Kept small: every idle connection holds one such buffer.
constexpr std::size_t read_chunk = 2048;

bool known_opcode(std::uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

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
        if (header->reserved || !header->masked || !known_opcode(opcode) ||
            (control && (!header->fin || header->length > 125)) ||
            (opcode == 0 && !in_message) || (!control && opcode != 0 && in_message)) {
            co_await fail(protocol_error, "");
            co_return;
        }
        if (!control && header->length > message_limit - message.size()) {
            co_await fail(too_big, "message too big");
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
                if (payload.size() == 1 || !text::is_valid_utf8(std::string_view(payload).substr(std::min<std::size_t>(2, payload.size())))) {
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
        if (buffered < length) {
            message.resize(start + length);
            auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(message.data() + start + buffered, length - buffered),
                                                     as_result);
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
        const bool sent = co_await write(*item);
        if (queue_.empty())
            writing_ = false;
        else
            asio::co_spawn(socket_.get_executor(), write_queued(), asio::detached);
        co_return sent;
    }
    item->wake.emplace(socket_.get_executor(), asio::steady_timer::time_point::max());
    queue_.push_back(item);
    while (!item->done) co_await item->wake->async_wait(as_result);
    co_return item->sent;
}

Task<> WebSocketSession::write_queued() {
    auto self = shared_from_this();
    while (!queue_.empty()) {
        auto item = queue_.front();
        queue_.pop_front();
        item->sent = co_await write(*item);
        item->done = true;
        item->wake->cancel();
    }
    writing_ = false;
}

Task<bool> WebSocketSession::write(Outgoing& item) {
    if (state_ == State::closed || close_sent_) co_return false;
    std::array<asio::const_buffer, 2> pieces{asio::buffer(item.head.data(), item.head_size), asio::buffer(item.payload)};
    auto [ec, n] = co_await asio::async_write(socket_, pieces, as_result);
    if (ec) {
        drop();
        co_return false;
    }
    if (item.opcode == Opcode::close) close_sent_ = true;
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
