#pragma once
// A plain TCP connection to the server under test, for bytes that the HTTP and WebSocket clients
// would never send, read with time limits.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace test {

class RawSocket {
public:
    // `source`: the loopback address to connect from (e.g. "127.0.0.2"); empty: the system's
    // choice. `receive_buffer`: the socket's receive buffer in bytes; 0: the system's default.
    explicit RawSocket(std::uint16_t port, const std::string& source = {}, int receive_buffer = 0) : socket_(io_) {
        socket_.open(boost::asio::ip::tcp::v4());
        if (receive_buffer > 0) socket_.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
        if (!source.empty()) socket_.bind({boost::asio::ip::make_address_v4(source), 0});
        socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    }

    // Sends all of `bytes`; a connection the server has closed takes them without complaint.
    void send(std::string_view bytes) {
        boost::system::error_code ignored;
        boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ignored);
    }

    // Sends no more (the server reads the end of the stream); what the server sends still arrives.
    void finish_sending() {
        boost::system::error_code ignored;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    }

    // Reads until `enough` holds for what was received, the server closes, or `timeout` passes;
    // returns whether `enough` held.
    bool read_until(const std::function<bool(const std::string&)>& enough,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!enough(received_)) {
            if (closed_ || std::chrono::steady_clock::now() >= deadline) return false;
            read_some(deadline);
        }
        return true;
    }

    // Whether the server closed the connection within `timeout` (what it sent is in received()).
    bool closed_within(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        read_until([this](const std::string&) { return closed_; }, timeout);
        return closed_;
    }

    // Whether anything arrived (or the server closed) within `timeout`.
    bool answered_within(std::chrono::milliseconds timeout) {
        return read_until([this](const std::string& received) { return closed_ || !received.empty(); }, timeout);
    }

    const std::string& received() const { return received_; }

private:
    void read_some(std::chrono::steady_clock::time_point deadline) {
        char chunk[16384];
        bool done = false;
        socket_.async_read_some(boost::asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
            received_.append(chunk, n);
            if (ec && ec != boost::asio::error::operation_aborted) closed_ = true;
            done = true;
        });
        io_.restart();
        io_.run_until(deadline);
        if (!done) {
            socket_.cancel();
            io_.restart();
            io_.run();
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string received_;
    bool closed_ = false;
};

}  // namespace test
