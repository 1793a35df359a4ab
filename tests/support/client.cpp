// Blocking test clients over Beast. Every network wait is bounded, so a server that misbehaves
// makes a test fail instead of hanging it.
#include "support/client.hpp"
#include "support/raw_socket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// One such span bounds a whole HTTP exchange, one a WebSocket connect with its handshake, and one
// each later operation handed to the loop thread.
constexpr auto request_timeout = std::chrono::seconds(20);

bool same_name(const std::string& a, const std::string& b) {
    return beast::iequals(a, b);
}

bool has_header(const Headers& headers, const std::string& name) {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return true;
    return false;
}

tcp::endpoint loopback(std::uint16_t port) {
    return {asio::ip::make_address_v4("127.0.0.1"), port};
}

// Runs the loop until the work given to it is done; throws the error of the last step.
void run_all(asio::io_context& io) {
    io.run();
    // run leaves the context stopped. Without the restart, the loop thread that WsClient later
    // starts on the same context would find run returning at once.
    io.restart();
}

void throw_if(const beast::error_code& ec, const char* what) {
    if (ec) throw std::runtime_error(std::string(what) + ": " + ec.message());
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

HttpResponse http_request(std::uint16_t port, const std::string& method, const std::string& raw_target,
                          const Headers& headers, const std::string& body) {
    std::string request = method + " " + raw_target + " HTTP/1.1\r\n";
    if (!has_header(headers, "Host")) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    // A POST, PUT or PATCH with an empty body still announces Content-Length: 0, an empty GET
    // nothing. A caller's own length is kept, even a false one.
    if (!has_header(headers, "Content-Length") && !has_header(headers, "Transfer-Encoding") &&
        (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH"))
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;

    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(1024 * 1024);
    parser.body_limit(boost::none);
    // A HEAD answer may state a Content-Length that no body follows; without skip the parser would
    // wait for those bytes until the deadline.
    if (method == "HEAD") parser.skip(true);

    beast::error_code failure;
    // Set once, so connecting, writing and reading share one deadline. Each handler starts the
    // next step only on success; after an error nothing is pending, run_all returns and failure
    // holds the cause.
    stream.expires_after(request_timeout);
    stream.async_connect(loopback(port), [&](beast::error_code ec) {
        if (ec) { failure = ec; return; }
        asio::async_write(stream, asio::buffer(request), [&](beast::error_code ec, std::size_t) {
            if (ec) { failure = ec; return; }
            http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
                failure = ec;
            });
        });
    });
    run_all(io);
    throw_if(failure, "HTTP request failed");

    HttpResponse response;
    const auto& message = parser.get();
    response.status = message.result_int();
    for (const auto& field : message)
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    response.body = message.body();
    return response;
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout) {
    RawSocket socket(port);
    socket.send(bytes);
    // The result is not needed: a connection still open at the timeout is no error here, and
    // whatever came by then is returned.
    socket.closed_within(timeout);
    return socket.received();
}

// The WebSocket client keeps one read pending on a loop thread of its own and queues what it
// reads; the test thread takes events from the queue and hands sends to the loop thread.
struct WsClient::Impl {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
    // Keeps run from returning after the last read has ended, so work posted by on_loop later
    // still gets executed.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    std::thread loop;

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<WsEvent> events;
    bool ended = false;

    // Each successful read starts the next from its own handler, so two reads never overlap, which
    // Beast forbids. After an error no read follows, and the closed event is therefore the last
    // one queued.
    void read_next() {
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            WsEvent event;
            if (ec) {
                event.kind = WsEvent::closed;
                // Only a received close frame can give a code and reason. A connection that was
                // cut gives a closed event with code 0 and empty data.
                if (ec == websocket::error::closed) {
                    event.close_code = ws.reason().code;
                    event.data = std::string(ws.reason().reason.data(), ws.reason().reason.size());
                }
            } else {
                event.kind = ws.got_text() ? WsEvent::text : WsEvent::binary;
                event.data = beast::buffers_to_string(buffer.data());
                // async_read appends to the buffer, so without this the next message would start
                // with the bytes of this one.
                buffer.consume(buffer.size());
            }
            {
                std::lock_guard lock(mutex);
                events.push_back(event);
                if (event.kind == WsEvent::closed) ended = true;
            }
            arrived.notify_all();
            if (!ec) read_next();
        });
    }

    // Runs `start(done)` on the loop thread and waits for `done(ec)`.
    template <class Start>
    beast::error_code on_loop(Start start) {
        // Shared, because done is copied into completion handlers and may be called after the wait
        // below has given up; the promise must still exist then.
        auto promise = std::make_shared<std::promise<beast::error_code>>();
        auto result = promise->get_future();
        asio::post(io, [start, promise]() mutable {
            start([promise](beast::error_code ec) { promise->set_value(ec); });
        });
        // Must not be reached on the loop thread: it would wait for work that only that thread can
        // run.
        if (result.wait_for(request_timeout) != std::future_status::ready)
            throw std::runtime_error("WebSocket operation timed out");
        return result.get();
    }

    void send(const std::string& data, bool binary) {
        auto ec = on_loop([this, &data, binary](auto done) {
            ws.binary(binary);
            ws.async_write(asio::buffer(data), [done](beast::error_code ec, std::size_t) { done(ec); });
        });
        throw_if(ec, "WebSocket send failed");
    }
};

WsClient::WsClient(std::uint16_t port, const std::string& target, const Headers& extra_headers,
                   const std::string& source)
    : impl_(std::make_unique<Impl>()) {
    auto& ws = impl_->ws;
    ws.read_message_max(64 * 1024 * 1024);
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator([extra_headers](websocket::request_type& request) {
        for (const auto& [name, value] : extra_headers) request.set(name, value);
    }));

    beast::error_code failure;
    if (!source.empty()) {
        auto& socket = beast::get_lowest_layer(ws).socket();
        // bind needs an open socket, and port 0 leaves the local port to the system. async_connect
        // then keeps this socket instead of opening another.
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(asio::ip::make_address_v4(source), 0));
    }
    beast::get_lowest_layer(ws).expires_after(request_timeout);
    beast::get_lowest_layer(ws).async_connect(loopback(port), [&](beast::error_code ec) {
        if (ec) { failure = ec; return; }
        ws.async_handshake("127.0.0.1:" + std::to_string(port), target,
                           [&](beast::error_code ec) { failure = ec; });
    });
    run_all(impl_->io);
    throw_if(failure, "WebSocket handshake failed");
    // The deadline set for the handshake would otherwise also hit the pending read and end a quiet
    // connection after 20 seconds.
    beast::get_lowest_layer(ws).expires_never();

    // Guard and first read come before the thread: run has work from the start, and ws is not yet
    // shared between threads.
    impl_->keep_running.emplace(asio::make_work_guard(impl_->io));
    impl_->read_next();
    impl_->loop = std::thread([impl = impl_.get()] { impl->io.run(); });
}

WsClient::~WsClient() {
    if (!impl_) return;
    // Closing the socket makes the pending read fail, and dropping the guard removes the last
    // reason for run to go on; both are needed before join can return.
    asio::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ignored;
        beast::get_lowest_layer(impl->ws).socket().close(ignored);
        impl->keep_running.reset();
    });
    if (impl_->loop.joinable()) impl_->loop.join();
}

void WsClient::send_text(const std::string& text) { impl_->send(text, false); }

void WsClient::send_binary(const std::string& bytes) { impl_->send(bytes, true); }

void WsClient::send_texts_at_once(const std::vector<std::string>& texts) {
    // Masked frames with a zero mask: the payload goes as it is.
    std::string bytes;
    for (const std::string& text : texts) {
        if (text.size() > 0xffff) throw std::invalid_argument("send_texts_at_once takes texts below 64 KiB");
        bytes += static_cast<char>(0x81);
        if (text.size() < 126) {
            bytes += static_cast<char>(0x80 | text.size());
        } else {
            // 126 announces a two-byte length, high byte first. A text of 300 bytes gets 0x81 0xFE
            // 0x01 0x2C, then the mask and the text; one of 3 bytes gets just 0x81 0x83 ahead of
            // the mask.
            bytes += static_cast<char>(0x80 | 126);
            bytes += static_cast<char>(text.size() >> 8);
            bytes += static_cast<char>(text.size() & 0xff);
        }
        bytes.append(4, '\0');
        bytes += text;
    }
    auto ec = impl_->on_loop([this, &bytes](auto done) {
        // Goes to the TCP socket beneath ws, since ws would wrap the ready-made frames in another
        // one.
        asio::async_write(beast::get_lowest_layer(impl_->ws).socket(), asio::buffer(bytes),
                          [done](beast::error_code ec, std::size_t) { done(ec); });
    });
    throw_if(ec, "WebSocket send failed");
}

WsEvent WsClient::read(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->arrived.wait_for(lock, timeout, [this] { return !impl_->events.empty(); }))
        return WsEvent{};
    WsEvent event = impl_->events.front();
    // The closing event stays, so every later read reports the closed connection too.
    if (event.kind != WsEvent::closed) impl_->events.pop_front();
    return event;
}

std::string WsClient::read_text(std::chrono::milliseconds timeout) {
    WsEvent event = read(timeout);
    if (event.kind != WsEvent::text) {
        // Indexed by kind, so the order must match WsEvent::Kind. A close with code 1001 and
        // reason bye reads: got closed (1001 bye).
        static const char* const names[] = {"text", "binary", "closed", "timeout"};
        throw std::runtime_error(std::string("expected a text message, got ") + names[event.kind] +
                                 (event.kind == WsEvent::closed ? " (" + std::to_string(event.close_code) +
                                                                      " " + event.data + ")"
                                                                : std::string()));
    }
    return event.data;
}

bool WsClient::silent(std::chrono::milliseconds quiet) {
    // Takes nothing from the queue: a message seen here is still there for read. A queued close
    // counts as an arrival, so a closed connection is not silent.
    std::unique_lock lock(impl_->mutex);
    return !impl_->arrived.wait_for(lock, quiet, [this] { return !impl_->events.empty(); });
}

void WsClient::close() {
    try {
        impl_->on_loop([this](auto done) {
            impl_->ws.async_close(websocket::close_code::normal, [done](beast::error_code ec) { done(ec); });
        });
    } catch (const std::exception&) {
        // best effort
    }
    // Waits for ended and not for events, since unread messages may be queued before the close.
    // They stay readable afterwards.
    std::unique_lock lock(impl_->mutex);
    impl_->arrived.wait_for(lock, std::chrono::seconds(3), [this] { return impl_->ended; });
}

void WsClient::drop() {
    impl_->on_loop([this](auto done) {
        beast::error_code ec;
        beast::get_lowest_layer(impl_->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        // The pending read fails on this, so a closed event with code 0 follows in the queue.
        beast::get_lowest_layer(impl_->ws).socket().close(ec);
        done({});
    });
}

}  // namespace test
