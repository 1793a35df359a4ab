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
    // The memory of all request bodies still arriving, together (the bodies and the bytes waiting
    // to be read with them); a body that would take it past this is answered 503 and its
    // connection closed. A request without a body is never refused for it.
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
    // What the bodies still arriving from one client address may hold of `unfinished_bodies`
    // (503 beyond); the unfinished request heads of one address are bounded by as much again,
    // apart from the bodies.
    std::uint64_t unfinished_per_address = 16 * 1024 * 1024;
    // A body must keep coming at this many bytes a second on average: `body_rate_grace` after it
    // began, and from then on, it must have brought (time since it began - grace) x rate bytes,
    // or its connection is closed. 0: no such rate.
    std::uint64_t body_min_rate = 1024;
    std::chrono::milliseconds body_rate_grace = std::chrono::seconds(10);
    // Connections open at once, all addresses together (WebSocket sessions included). At this
    // bound a newcomer is still accepted: the connection that has waited the longest on its
    // client (idle between requests, or a head or body below its rate) is closed for it; when
    // none is waiting, the newcomer is closed. 0: the system's limit of open descriptors less
    // a reserve for files (an eighth of it, at least 64), or 8,192 where the system sets none.
    std::size_t connections_total = 0;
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
