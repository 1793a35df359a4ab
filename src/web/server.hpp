#pragma once
// The HTTP/1.1 and WebSocket server over an ordered route table, on one Asio io_context.

#include "web/routes.hpp"
#include "web/websocket_limits.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace web {

// What clients may hold of the server while they send a request body.
struct ServerLimits {
    // The bytes of all bodies still arriving, together; a request whose body would take them
    // past this is answered 503 and its connection closed.
    std::uint64_t unfinished_bodies = 256 * 1024 * 1024;
    // A connection whose body brings nothing for this long is closed.
    std::chrono::milliseconds body_stall = std::chrono::seconds(60);
    WebSocketLimits websocket;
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
