#include "web/connection.hpp"

#include "web/dispatcher.hpp"
#include "web/request_framing.hpp"
#include "web/response.hpp"

#include "platform/file_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include <array>

namespace web::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using steady = std::chrono::steady_clock;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// A file goes out in pieces of at most this size; none passes through our memory.
constexpr std::size_t send_file_piece_size = 2 * 1024 * 1024;
// Where the system cannot send from a file itself, pieces of this size are read and written.
constexpr std::size_t copy_piece_size = 256 * 1024;

}  // namespace

Connection::Connection(Socket socket, AddressSlots::Slot slot, FairBudget::Account heads, FairBudget::Account bodies,
                       std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ConnectionTable> table,
                       const ServerLimits& limits)
    : socket_(std::move(socket)),
      slot_(std::move(slot)),
      dispatcher_(std::move(dispatcher)),
      table_(std::move(table)),
      reader_(std::move(heads), std::move(bodies)),
      limits_(limits),
      read_timer_(socket_.get_executor()) {}

Connection::~Connection() { leave_table(); }

void Connection::leave_table() {
    if (in_table_) table_->leave(*this);
    in_table_ = false;
}

Task<> Connection::run() {
    auto self = shared_from_this();
    asio::co_spawn(socket_.get_executor(), watch_read_time(), asio::detached);
    table_->join(*this);
    in_table_ = true;

    for (bool first = true; keep_alive_ && !broken_; first = false) {
        // The previous request, its body and its buffers go.
        if (!first) reader_.next_request();
        if (!co_await read_head(first)) break;
        if (!framing_unambiguous(reader_.request(), reader_.chunked())) {
            co_await refuse(400);
            break;
        }

        if (!reader_.done()) {
            auto expect = reader_.request().find(http::field::expect);
            if (expect != reader_.request().end() && boost::beast::iequals(expect->value(), "100-continue") &&
                !co_await write("HTTP/1.1 100 Continue\r\n\r\n"))
                break;
            if (!co_await read_body()) break;
        }

        // HTTP/1.0 clients are answered once and the connection is closed.
        keep_alive_ = reader_.request().version() == 11 && reader_.request().keep_alive();
        bool failed = false;
        try {
            co_await dispatcher_->serve(*this, reader_.request());
        } catch (const std::exception&) {
            failed = true;  // nothing sensible can follow on this connection
        }
        if (handed_over_) co_return;
        if (failed) break;
    }
    shut_down();
}

Task<bool> Connection::read_head(bool first) {
    // A connection kept alive may wait a while for its next request; once that request has begun,
    // its head must be complete in time.
    bool idle = !first && !reader_.waiting_input();
    waiting_since_ = steady::now();
    set_read_deadline(waiting_since_ + (idle ? limits_.idle_time : limits_.head_time));
    while (true) {
        const auto progress = reader_.read();
        if (progress == RequestReader::Progress::refused) {
            co_await refuse(reader_.refusal());
            co_return false;
        }
        if (progress != RequestReader::Progress::more) break;
        if (!co_await receive()) co_return false;
        if (idle) {
            idle = false;
            set_read_deadline(steady::now() + limits_.head_time);
        }
    }
    set_read_deadline(steady::time_point::max());
    waiting_since_ = steady::time_point::max();
    co_return true;
}

Task<bool> Connection::read_body() {
    const auto began = steady::now();
    // The time that `bytes` of body take at the minimum rate.
    const auto at_minimum_rate = [this](std::uint64_t bytes) {
        return std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(
            static_cast<double>(bytes) / static_cast<double>(limits_.body_min_rate)));
    };
    while (true) {
        const auto progress = reader_.read();
        if (progress == RequestReader::Progress::refused) {
            co_await refuse(reader_.refusal());
            co_return false;
        }
        if (progress == RequestReader::Progress::done) break;
        auto deadline = steady::now() + limits_.body_stall;
        if (limits_.body_min_rate > 0) {
            // A body ahead of its rate waits, for the table, only from when the rate catches up.
            waiting_since_ = began + at_minimum_rate(reader_.body_received());
            deadline = std::min(deadline, waiting_since_ + limits_.body_rate_grace);
        } else {
            waiting_since_ = began;
        }
        set_read_deadline(deadline);
        const bool received = co_await receive();
        set_read_deadline(steady::time_point::max());
        if (!received) co_return false;
    }
    waiting_since_ = steady::time_point::max();
    co_return true;
}

Task<bool> Connection::receive() {
    auto [ec, n] = co_await socket_.async_read_some(reader_.space(), as_result);
    if (ec) co_return false;  // the client left, or its time ran out
    reader_.received(n);
    co_return true;
}

Task<> Connection::watch_read_time() {
    auto self = shared_from_this();
    while (socket_.is_open() && !handed_over_) {
        const auto now = steady::now();
        if (now >= read_deadline_) {
            // No complete request header in time, or a body that stopped coming.
            shut_down();
            break;
        }
        // With no deadline set, the watch wakes now and then to see whether one was.
        read_timer_.expires_at(read_deadline_ == steady::time_point::max() ? now + limits_.idle_time
                                                                           : read_deadline_);
        // Cancelled when the deadline moved closer (see set_read_deadline), or the connection ended.
        co_await read_timer_.async_wait(as_result);
    }
}

void Connection::set_read_deadline(steady::time_point deadline) {
    read_deadline_ = deadline;
    if (deadline < read_timer_.expiry()) read_timer_.cancel();
}

Task<bool> Connection::write(std::string_view head, std::string_view body) {
    if (broken_) co_return false;
    std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(body)};
    auto [ec, n] = co_await asio::async_write(socket_, pieces, as_result);
    if (ec) {
        broken_ = true;
        co_return false;
    }
    co_return true;
}

Task<bool> Connection::send_file(platform::InputFile& file, std::uint64_t offset, std::uint64_t size) {
    if (broken_) co_return false;
#ifdef _WIN32
    co_return co_await copy_file(file, offset, size);
#else
    boost::system::error_code mode_error;
    socket_.native_non_blocking(true, mode_error);
    while (size > 0 && !mode_error) {
        std::error_code error;
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, send_file_piece_size));
        const std::size_t sent = platform::send_file_piece(socket_.native_handle(), file, offset, piece, error);
        if (error == std::errc::operation_would_block) {
            auto [ec] = co_await socket_.async_wait(Socket::wait_write, as_result);
            if (ec) break;
            continue;
        }
        if (error || sent == 0) break;
        offset += sent;
        size -= sent;
    }
    if (size > 0) broken_ = true;
    co_return size == 0;
#endif
}

#ifdef _WIN32
// The file read in pieces and written like any other body; a failed read ends the answer early,
// like a file that ended early.
Task<bool> Connection::copy_file(platform::InputFile& file, std::uint64_t offset, std::uint64_t size) {
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, copy_piece_size)), '\0');
    while (size > 0) {
        std::size_t got = 0;
        try {
            got = file.read_at(offset, piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size())));
        } catch (const std::exception&) {
        }
        if (got == 0) break;
        const std::string_view bytes(piece.data(), got);
        if (!co_await write({}, bytes)) co_return false;
        offset += got;
        size -= got;
    }
    if (size > 0) broken_ = true;
    co_return size == 0;
}
#endif

Socket Connection::take_socket() {
    handed_over_ = true;
    leave_table();
    read_timer_.cancel();
    return std::move(socket_);
}

std::string Connection::take_unread_input() { return reader_.take_unread(); }

Task<> Connection::refuse(int status) {
    head_.clear();
    begin_head(head_, status);
    append_server_and_date(head_);
    append_header(head_, "Content-Type", default_content_type);
    const std::string page = error_page(status);
    append_header(head_, "Content-Length", page.size());
    append_header(head_, "Connection", "close");
    end_head(head_);
    co_await write(head_, page);
}

void Connection::shut_down() {
    boost::system::error_code ignored;
    leave_table();
    read_timer_.cancel();
    socket_.shutdown(Socket::shutdown_send, ignored);
    socket_.close(ignored);
    // The descriptor is free: so is the place among its address's connections.
    if (!handed_over_) slot_.reset();
}

std::string Connection::remote_address() const {
    boost::system::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    return ec ? std::string() : peer.address().to_string();
}

}  // namespace web::detail
