#pragma once
// WebSocket frame headers (RFC 6455, section 5.2).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace web::detail {

inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t message_too_big = 1009;

enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

struct FrameHeader {
    bool fin = false;
    std::uint8_t reserved = 0;  // the three RSV bits
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint64_t length = 0;
    std::array<unsigned char, 4> mask{};
    std::size_t size = 0;  // bytes taken by the header itself
};

inline bool is_control(std::uint8_t opcode) { return opcode >= 8; }

// Reads a frame header from the start of `data`; nullopt when more bytes are needed.
std::optional<FrameHeader> parse_frame_header(std::string_view data);

// The close code that a frame with `header` must fail the connection with, or 0 when the frame
// may be read: `in_message` tells whether a fragmented message is under way and `message_size`
// how many bytes it holds, against a limit of `message_limit` bytes.
std::uint16_t frame_refusal(const FrameHeader& header, bool in_message, std::size_t message_size,
                            std::size_t message_limit);

// Whether the payload of a peer's close frame may be accepted: empty, or a code that an endpoint
// may send (1000 to 1003, 1007 to 1014, 3000 to 4999) followed by a reason in UTF-8.
bool close_payload_acceptable(std::string_view payload);

// Unmasks `size` bytes at `data` that start `offset` bytes into the frame's payload.
void unmask(char* data, std::size_t size, const std::array<unsigned char, 4>& mask, std::uint64_t offset);

// The header of an unmasked, final frame; returns its size (2 to 10 bytes).
std::size_t make_frame_header(std::array<unsigned char, 10>& out, Opcode opcode, std::uint64_t length);

}  // namespace web::detail
