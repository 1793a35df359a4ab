#pragma once
// What WebSocket clients may hold of the server, and how long a silent or unreading one is kept.

#include <chrono>
#include <cstdint>

namespace web {

struct WebSocketLimits {
    // The bytes of all messages still arriving or being handled, together; a connection whose
    // message would take them past this is closed with 1013.
    std::uint64_t unfinished_messages = 192 * 1024 * 1024;
    // The same for the connections of one remote address together: one whole message of the
    // largest size fits, and no address takes more than a sixteenth of the shared bytes.
    std::uint64_t unfinished_per_address = 12 * 1024 * 1024;
    // A message whose next byte takes longer than this closes its connection.
    std::chrono::milliseconds message_stall = std::chrono::seconds(60);
    // A connection silent for `ping_after` is sent a ping; one still silent `pong_wait` after the
    // ping (no pong, no frame) is dropped.
    std::chrono::milliseconds ping_after = std::chrono::seconds(30);
    std::chrono::milliseconds pong_wait = std::chrono::seconds(30);
    // The bytes queued on one connection that the network has not taken yet: a message queued
    // while this many or more wait is refused and the connection dropped (its peer does not
    // read). One message of any size may always join a queue holding less.
    std::uint64_t send_queue = 4 * 1024 * 1024;
    // A connection whose queued bytes are not taken for this long is dropped.
    std::chrono::milliseconds send_stall = std::chrono::seconds(10);
};

}  // namespace web
