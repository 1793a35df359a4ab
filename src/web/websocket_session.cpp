#include "web/websocket_session.hpp"

#include "text/strings.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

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
// A payload that arrives in reads this small is read no more often than once per
// `trickle_pause`: the bytes of a frame sent a byte per segment gather meanwhile, so it costs
// about as many reads as a frame sent whole. A payload counts as trickling once `trickle_reads`
// of its reads brought less than `small_read` bytes each; before, small reads go on at once (the
// rest of a frame that a read cut usually follows right away).
constexpr std::size_t small_read = 512;
constexpr int trickle_reads = 4;
constexpr std::chrono::milliseconds trickle_pause{25};
// While a message is handled, the input read to notice the peer's close holds at most this much.
constexpr std::size_t held_input = 64 * 1024;
// What is discarded after a refusal is read this much at a time.
constexpr std::size_t discard_chunk = 64 * 1024;

std::string_view buffered(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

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
                                   WebSocketLimits limits, FairBudget::Account budget)
    : socket_(std::move(socket)),
      handler_(std::move(handler)),
      close_timer_(socket_.get_executor()),
      flush_timer_(socket_.get_executor()),
      limits_(limits),
      budget_(std::move(budget)),
      heard_(Clock::now()),
      watch_timer_(socket_.get_executor()),
      pause_timer_(socket_.get_executor()),
      hold_timer_(socket_.get_executor()) {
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
    budget_.release();
    // A close frame still queued (the answer to the peer's close) goes out first, within the
    // closing wait.
    if (state_ == State::closing) co_await flushed();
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
        if (writing_ && now - sent_ >= limits_.send_stall) {
            drop();  // the peer takes nothing of what is sent to it
            break;
        }
        if (!ping_sent_ && now - heard_ >= limits_.ping_after) {
            ping_sent_ = true;
            ping_time_ = now;
            enqueue(Opcode::ping, {});
        }
        auto next = ping_sent_ ? ping_time_ + limits_.pong_wait : heard_ + limits_.ping_after;
        if (in_message_) next = std::min(next, progress_ + limits_.message_stall);
        if (writing_) next = std::min(next, sent_ + limits_.send_stall);
        watch_timer_.expires_at(std::max(next, now + std::chrono::milliseconds(1)));
        co_await watch_timer_.async_wait(as_result);  // cancelled: the loop looks again
    }
}

Task<> WebSocketSession::receive_messages() {
    Assembly message;
    bool binary = false;
    for (;;) {
        std::optional<FrameHeader> header;
        while (!(header = parse_frame_header(buffered(input_))))
            if (!co_await fill(input_.size() + 1)) co_return;

        const std::uint8_t opcode = header->opcode;
        const bool control = is_control(opcode);
        if (const std::uint16_t refusal = frame_refusal(*header, in_message_, message.size(), message_limit)) {
            message = Assembly();  // freed now, not after the closing wait
            if (refusal == message_too_big) {
                // The frame itself is sound: its payload is skipped and the frames after it are
                // read for the peer's close.
                input_.consume(header->size);
                co_await fail(refusal, "message too big", header->length, true);
            } else {
                co_await fail(refusal, "", 0, false);
            }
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
                if (state_ == State::open) enqueue(Opcode::pong, std::move(payload));
            } else if (opcode == static_cast<std::uint8_t>(Opcode::close)) {
                handler_->peer_closed_ = true;
                if (!close_payload_acceptable(payload)) {
                    co_await fail(protocol_error, "", 0, false);
                    co_return;
                }
                if (state_ == State::open) {
                    // The peer closes first: answer with its code, then end the connection.
                    state_ = State::closing;
                    start_close_timer();
                    enqueue(Opcode::close, payload.substr(0, 2));
                }
                co_return;
            }
            continue;
        }

        // A data frame: its payload joins the message as it arrives, charged to the budget that
        // all messages in progress share; nothing is taken ahead of the bytes.
        if (opcode != 0) {
            in_message_ = true;
            progress_ = Clock::now();
            binary = opcode == static_cast<std::uint8_t>(Opcode::binary);
            // The watch looks again when it would otherwise look later than this message's stall.
            if (watch_timer_.expiry() > progress_ + limits_.message_stall) watch_timer_.cancel();
        }
        std::string whole;
        if (opcode != 0 && header->fin && input_.size() >= header->length) {
            // A message of one frame that is all here already (most are): taken as it is.
            const std::size_t n = static_cast<std::size_t>(header->length);
            if (!budget_.recharge(n)) {
                co_await fail(try_again_later, "server busy", n, true);
                co_return;
            }
            whole.assign(static_cast<const char*>(input_.data().data()), n);
            input_.consume(n);
            unmask(whole.data(), n, header->mask, 0);
        } else {
            std::uint64_t remaining = header->length;
            std::uint64_t offset = 0;
            int small_reads = 0;
            while (remaining > 0) {
                if (input_.size() == 0) {
                    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, payload_chunk));
                    const bool read = co_await read_some(std::max(most, read_chunk));
                    if (!read) co_return;
                    // A payload that keeps coming in small pieces is read in pauses, so that its
                    // pieces gather.
                    const bool small = input_.size() < small_read && input_.size() < remaining;
                    if (small) ++small_reads;
                    if (small && small_reads >= trickle_reads) {
                        pause_timer_.expires_after(trickle_pause);
                        co_await pause_timer_.async_wait(as_result);
                        if (state_ == State::closed) co_return;
                    }
                }
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input_.size()));
                if (!budget_.recharge(message.size() + n)) {
                    message = Assembly();
                    co_await fail(try_again_later, "server busy", remaining, true);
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
            whole = message.take();
        }
        in_message_ = false;
        if (input_.capacity() > 2 * read_chunk && input_.size() <= read_chunk) input_.shrink_to_fit();
        if (!binary && !text::is_valid_utf8(whole)) co_return;  // dropped without a close
        try {
            // Named first: GCC 12 destroys a braced temporary argument of a coroutine twice.
            WebSocketMessage incoming{std::move(whole), binary};
            handling_ = true;
            co_await handler_->on_message(std::move(incoming));
        } catch (const std::exception&) {
            // An error ends the handling of this message only.
        }
        handling_ = false;
        // Held, and charged, until its handling has finished.
        budget_.release();
        if (state_ == State::closed) co_return;
    }
}

Task<> WebSocketSession::fail(std::uint16_t code, std::string_view reason, std::uint64_t skip, bool framed) {
    budget_.release();  // what arrives from now on is discarded
    in_message_ = false;
    start_close_timer();
    if (state_ == State::open) {
        state_ = State::closing;
        enqueue(Opcode::close, close_payload(code, reason));
        // Nothing follows this close: the peer also learns it from the end of the stream.
        shutdown_after_close_ = true;
    }
    // Read on until the peer's close (a peer still sending gets our close only if its bytes are
    // taken meanwhile: a socket closed on unread input is reset, and the close lost with it).
    for (;;) {
        const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, input_.size()));
        input_.consume(skipped);
        skip -= skipped;
        if (!framed) {
            input_.consume(input_.size());
        } else if (skip == 0) {
            if (auto header = parse_frame_header(buffered(input_))) {
                if (header->opcode != static_cast<std::uint8_t>(Opcode::close)) {
                    input_.consume(header->size);
                    skip = header->length;
                    continue;
                }
                // The peer's close, once whole: nothing is left unread when the socket closes.
                if (input_.size() >= header->size + header->length) co_return;
            }
        }
        if (state_ == State::closed) co_return;
        auto [ec, n] = co_await socket_.async_read_some(input_.prepare(discard_chunk), as_result);
        if (ec) co_return;
        input_.commit(n);
    }
}

bool WebSocketSession::close_buffered() const {
    std::string_view data = buffered(input_);
    while (auto header = parse_frame_header(data)) {
        if (header->opcode == static_cast<std::uint8_t>(Opcode::close)) return true;
        if (data.size() - header->size < header->length) return false;
        data.remove_prefix(header->size + static_cast<std::size_t>(header->length));
    }
    return false;
}

Task<bool> WebSocketSession::wait_while_open(Clock::duration time) {
    auto self = shared_from_this();
    const auto until = Clock::now() + time;
    if (!handling_ || holding_) {
        // Outside a handling the connection reads by itself; inside, another wait reads already.
        asio::steady_timer timer(socket_.get_executor(), until);
        co_await timer.async_wait(as_result);
        co_return state_ == State::open && !peer_close_seen_;
    }
    holding_ = true;
    if (close_buffered()) peer_close_seen_ = true;
    while (state_ == State::open && !peer_close_seen_ && Clock::now() < until) {
        hold_timer_.expires_at(until);
        if (input_.size() >= held_input) {
            co_await hold_timer_.async_wait(as_result);
            break;
        }
        auto [order, timer_ec, read_ec, n] =
            co_await asio::experimental::make_parallel_group(
                hold_timer_.async_wait(asio::deferred),
                socket_.async_read_some(input_.prepare(read_chunk), asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        if (n > 0) {
            input_.commit(n);
            heard_ = Clock::now();
            ping_sent_ = false;
            if (close_buffered()) peer_close_seen_ = true;
        } else if (read_ec && read_ec != asio::error::operation_aborted) {
            drop();  // the peer's stream ended
        }
        if (order[0] == 0) break;  // the time is up
    }
    holding_ = false;
    co_return state_ == State::open && !peer_close_seen_;
}

bool WebSocketSession::queue_message(std::string text) {
    if (state_ != State::open) return false;
    if (queued_bytes_ >= limits_.send_queue) {
        drop();  // the peer does not take what it is sent
        return false;
    }
    return enqueue(Opcode::text, std::move(text));
}

bool WebSocketSession::enqueue(Opcode opcode, std::string payload) {
    if (state_ == State::closed || close_queued_) return false;
    if (opcode == Opcode::pong && queued_pong_) {
        // Only the latest ping is answered while an earlier answer still waits.
        queued_bytes_ -= queued_pong_->payload.size();
        queued_bytes_ += payload.size();
        queued_pong_->payload = std::move(payload);
        queued_pong_->head_size = make_frame_header(queued_pong_->head, opcode, queued_pong_->payload.size());
        return true;
    }
    Outgoing& frame = queue_.emplace_back();
    frame.opcode = opcode;
    frame.payload = std::move(payload);
    frame.head_size = make_frame_header(frame.head, opcode, frame.payload.size());
    queued_bytes_ += frame.head_size + frame.payload.size();
    if (opcode == Opcode::pong) queued_pong_ = &frame;
    if (opcode == Opcode::close) close_queued_ = true;
    if (!writing_) {
        writing_ = true;
        sent_ = Clock::now();
        // The watch looks again when it would otherwise look later than this queue's stall.
        if (state_ == State::open && watch_timer_.expiry() > sent_ + limits_.send_stall) watch_timer_.cancel();
        asio::co_spawn(socket_.get_executor(), write_queued(), asio::detached);
    }
    return true;
}

Task<> WebSocketSession::write_queued() {
    auto self = shared_from_this();
    // Begins once the handlers of this loop turn have run: what they queue goes out in one write.
    co_await asio::post(socket_.get_executor(), asio::use_awaitable);
    while (!queue_.empty() && state_ != State::closed) {
        // Whatever waits goes out in one write, each frame whole and in order.
        in_flight_.clear();
        buffers_.clear();
        std::size_t bytes = 0;
        while (!queue_.empty() && in_flight_.size() < max_batch_frames && bytes < max_batch_bytes) {
            if (&queue_.front() == queued_pong_) queued_pong_ = nullptr;
            in_flight_.push_back(std::move(queue_.front()));
            queue_.pop_front();
            bytes += in_flight_.back().payload.size();
            if (in_flight_.back().opcode == Opcode::close) break;
        }
        for (const Outgoing& frame : in_flight_) {
            buffers_.push_back(asio::buffer(frame.head.data(), frame.head_size));
            if (!frame.payload.empty()) buffers_.push_back(asio::buffer(frame.payload));
        }
        // Written in as many steps as the network takes, each step counting as progress.
        std::size_t first = 0;
        while (first < buffers_.size()) {
            auto [ec, n] = co_await socket_.async_write_some(std::span(buffers_).subspan(first), as_result);
            if (ec) {
                drop();
                break;
            }
            queued_bytes_ -= n;
            sent_ = Clock::now();
            while (first < buffers_.size() && n >= buffers_[first].size()) n -= buffers_[first++].size();
            if (first < buffers_.size()) buffers_[first] += n;
        }
        if (state_ != State::closed && shutdown_after_close_ && in_flight_.back().opcode == Opcode::close) {
            boost::system::error_code ignored;
            socket_.shutdown(Socket::shutdown_send, ignored);
        }
    }
    in_flight_.clear();
    writing_ = false;
    flush_timer_.cancel();
}

Task<> WebSocketSession::flushed() {
    if (!writing_ || state_ == State::closed) co_return;
    flush_timer_.expires_at(Clock::time_point::max());
    co_await flush_timer_.async_wait(as_result);
}

void WebSocketSession::close(int code, std::string reason) {
    if (state_ != State::open) return;
    state_ = State::closing;
    enqueue(Opcode::close, close_payload(static_cast<std::uint16_t>(code), reason));
    start_close_timer();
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
    queue_.clear();
    queued_pong_ = nullptr;
    queued_bytes_ = 0;
    watch_timer_.cancel();
    pause_timer_.cancel();
    hold_timer_.cancel();
    flush_timer_.cancel();
    boost::system::error_code ignored;
    // Cancelled first, so that every pending operation ends even where closing the socket leaves
    // some pending (wine does, for a send that the peer does not take).
    socket_.cancel(ignored);
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace web::detail
