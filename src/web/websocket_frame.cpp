/*
 * Reads, checks and builds WebSocket frame headers, and applies the payload mask. Parsing only
 * extracts the fields; whether a frame is allowed is decided separately from the parsed header and
 * the state of the message under way. The functions keep no state, so the caller supplies the
 * fragment state, sizes and payload offset each time.
 */
#include "web/websocket_frame.hpp"

#include "text/strings.hpp"

namespace web::detail {

namespace {

bool known_opcode(std::uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

// 1004 is reserved, 1005, 1006 and 1015 only report a state and never travel, the rest below
// 3000 is not assigned, and above 4999 nothing is defined.
bool sendable_close_code(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

std::optional<FrameHeader> parse_frame_header(std::string_view data) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    if (data.size() < 2) return std::nullopt;
    FrameHeader header;
    header.fin = byte(0) & 0x80;
    header.reserved = (byte(0) >> 4) & 0x07;
    header.opcode = byte(0) & 0x0F;
    header.masked = byte(1) & 0x80;
    std::size_t at = 2;
    std::uint64_t length = byte(1) & 0x7F;
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    // Tested before the extended length or the mask is read, so a header cut short is parsed again
    // from its start once more bytes are there. A masked frame with length code 126 needs 2 + 2 +
    // 4 = 8 bytes.
    if (data.size() < at + extra + (header.masked ? 4 : 0)) return std::nullopt;
    if (extra) {
        length = 0;
        // The most significant byte comes first: 0x01 0x00 gives 256.
        for (std::size_t i = 0; i < extra; ++i) length = length << 8 | byte(at + i);
        at += extra;
    }
    header.length = length;
    if (header.masked) {
        for (std::size_t i = 0; i < 4; ++i) header.mask[i] = byte(at + i);
        at += 4;
    }
    header.size = at;
    return header;
}

std::uint16_t frame_refusal(const FrameHeader& header, bool in_message, std::size_t message_size,
                            std::size_t message_limit) {
    const std::uint8_t opcode = header.opcode;
    const bool control = is_control(opcode);
    // Control frames may come between the fragments of a message, but must be whole and at most
    // 125 bytes long. A continuation needs a message under way; a text or binary frame needs that
    // there is none.
    if (header.reserved || !header.masked || !known_opcode(opcode) ||
        (control && (!header.fin || header.length > 125)) || (opcode == 0 && !in_message) ||
        (!control && opcode != 0 && in_message))
        return protocol_error;
    // Subtracting keeps a huge 64-bit length from overflowing a sum; this relies on message_size
    // never exceeding message_limit.
    if (!control && header.length > message_limit - message_size) return message_too_big;
    return 0;
}

bool close_payload_acceptable(std::string_view payload) {
    if (payload.empty()) return true;
    if (payload.size() == 1) return false;
    // The code travels high byte first: 0x03 0xE8 is 1000.
    const auto code = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                                 static_cast<unsigned char>(payload[1]));
    return sendable_close_code(code) && text::is_valid_utf8(payload.substr(2));
}

void unmask(char* data, std::size_t size, const std::array<unsigned char, 4>& mask, std::uint64_t offset) {
    // The offset keeps the mask in step when a payload is unmasked in pieces: a piece starting at
    // offset 5 begins with mask[1].
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(data[i] ^ mask[(offset + i) & 3]);
}

std::size_t make_frame_header(std::array<unsigned char, 10>& out, Opcode opcode, std::uint64_t length) {
    out[0] = static_cast<unsigned char>(0x80 | static_cast<unsigned>(opcode));
    // The shortest length form that fits is used: 125 takes 2 header bytes, 126 takes 4 and 65536
    // takes 10.
    if (length < 126) {
        out[1] = static_cast<unsigned char>(length);
        return 2;
    }
    if (length <= 0xFFFF) {
        out[1] = 126;
        out[2] = static_cast<unsigned char>(length >> 8);
        out[3] = static_cast<unsigned char>(length);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    return 10;
}

}  // namespace web::detail
