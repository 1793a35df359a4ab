#pragma once
// What WebSocket clients may hold of the server, and how long a silent one is kept.

#include <chrono>
#include <cstdint>

namespace web {

struct WebSocketLimits {
    // The bytes of all messages still arriving, together; a connection whose message would take
    // them past this is closed with 1013.
    std::uint64_t unfinished_messages = 128 * 1024 * 1024;
    // A message whose next byte takes longer than this closes its connection.
    std::chrono::milliseconds message_stall = std::chrono::seconds(60);
    // A connection silent for `ping_after` is sent a ping; one still silent `pong_wait` after the
    // ping (no pong, no frame) is dropped.
    std::chrono::milliseconds ping_after = std::chrono::seconds(30);
    std::chrono::milliseconds pong_wait = std::chrono::seconds(30);
};

}  // namespace web
