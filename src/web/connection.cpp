#include "web/connection.hpp"

#include "web/body_budget.hpp"
#include "web/dispatcher.hpp"
#include "web/request_framing.hpp"
#include "web/response.hpp"

#include "platform/file_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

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

// The status that answers a request that could not be read, or 0 when the client just left.
int refusal_for(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit) return 431;
    if (ec == http::error::body_limit) return 413;
    const bool parse_error = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                             ec != http::error::end_of_stream && ec != http::error::partial_message;
    return parse_error ? 400 : 0;
}

}  // namespace

Connection::Connection(Socket socket, std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<BodyBudget> bodies,
                       std::chrono::milliseconds body_stall)
    : socket_(std::move(socket)),
      dispatcher_(std::move(dispatcher)),
      bodies_(std::move(bodies)),
      body_stall_(body_stall),
      read_timer_(socket_.get_executor()) {}

Connection::~Connection() { bodies_->release(body_charge_); }

Task<> Connection::run() {
    auto self = shared_from_this();
    asio::co_spawn(socket_.get_executor(), watch_read_time(), asio::detached);

    while (keep_alive_ && !broken_) {
        // The previous request's body goes with its parser.
        bodies_->release(body_charge_);
        auto& parser = parser_.emplace();
        parser.header_limit(header_limit);
        parser.body_limit(body_limit);

        set_read_deadline(steady::now() + header_time_limit);
        auto [ec, n] = co_await http::async_read_header(socket_, input_, parser, as_result);
        set_read_deadline(steady::time_point::max());
        if (ec) {
            if (int status = refusal_for(ec)) co_await refuse(status);
            break;
        }
        if (!framing_unambiguous(parser.get(), parser.chunked())) {
            co_await refuse(400);
            break;
        }

        if (!parser.is_done()) {
            auto expect = parser.get().find(http::field::expect);
            if (expect != parser.get().end() && boost::beast::iequals(expect->value(), "100-continue") &&
                !co_await write("HTTP/1.1 100 Continue\r\n\r\n"))
                break;
            if (!co_await read_body(parser)) break;
        }

        // HTTP/1.0 clients are answered once and the connection is closed.
        keep_alive_ = parser.get().version() == 11 && parser.get().keep_alive();
        bool failed = false;
        try {
            co_await dispatcher_->serve(*this, parser.get());
        } catch (const std::exception&) {
            failed = true;  // nothing sensible can follow on this connection
        }
        if (handed_over_) co_return;
        if (failed) break;
    }
    shut_down();
}

Task<bool> Connection::read_body(Parser& parser) {
    while (!parser.is_done()) {
        set_read_deadline(steady::now() + body_stall_);
        auto [ec, n] = co_await http::async_read_some(socket_, input_, parser, as_result);
        set_read_deadline(steady::time_point::max());
        if (ec) {
            if (int status = refusal_for(ec)) co_await refuse(status);
            co_return false;
        }
        if (!bodies_->recharge(body_charge_, parser.get().body().size())) {
            // What this body held is free before the answer goes out, for the others to use.
            bodies_->release(body_charge_);
            std::string().swap(parser.get().body());
            co_await refuse(503);
            co_return false;
        }
    }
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
        read_timer_.expires_at(read_deadline_ == steady::time_point::max() ? now + header_time_limit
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
    read_timer_.cancel();
    return std::move(socket_);
}

std::string Connection::take_unread_input() {
    auto data = input_.data();
    std::string unread(static_cast<const char*>(data.data()), data.size());
    input_.consume(input_.size());
    return unread;
}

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
    read_timer_.cancel();
    socket_.shutdown(Socket::shutdown_send, ignored);
    socket_.close(ignored);
}

std::string Connection::remote_address() const {
    boost::system::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    return ec ? std::string() : peer.address().to_string();
}

}  // namespace web::detail
