#pragma once
// The HTTP/1.1 and WebSocket server over an ordered route table, on one Asio io_context.

#include "web/routes.hpp"
#include "web/websocket_limits.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace web {

// What clients may hold of the server, and for how long.
struct ServerLimits {
    // The memory of all requests still arriving, together (their heads, bodies and the bytes
    // waiting to be read); a request that would take it past this is answered 503 and its
    // connection closed.
    std::uint64_t unfinished_bodies = 256 * 1024 * 1024;
    // A connection whose body brings nothing for this long is closed.
    std::chrono::milliseconds body_stall = std::chrono::seconds(60);
    // A connection whose request head is not complete this long after it began is closed.
    std::chrono::milliseconds head_time = std::chrono::seconds(30);
    // A connection that waits this long for its next request is closed.
    std::chrono::milliseconds idle_time = std::chrono::seconds(60);
    // Connections one client address may hold at once (WebSocket sessions included); a further
    // one is closed as soon as it is accepted.
    std::size_t connections_per_address = 512;
    // What WebSocket messages still arriving may take, and how long a quiet peer is kept.
    WebSocketLimits websocket{};
};

class Server {
public:
    Server(boost::asio::io_context& io, Routes routes, ServerLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Creates, binds and opens the listening socket at once (TCP over IPv4, backlog 128); throws
    // std::system_error when that is not possible. Connections are accepted while the loop runs.
    // Port 0 picks a free port (see port()).
    void listen(std::uint16_t port, const std::string& address);
    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace web
