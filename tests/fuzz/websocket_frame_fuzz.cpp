// Bytes from a WebSocket client as the session reads them: frame headers one after another, each
// checked as the session checks it, payloads unmasked, close payloads judged; and every header
// the server writes reads back as written.
#include "web/websocket_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace web::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t limit = 64 * 1024;  // small, so that the fuzzer reaches it
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t message_size = 0;
    bool in_message = false;
    while (auto header = parse_frame_header(input)) {
        if (header->size > input.size() || header->size < 2 || header->size > 14) std::abort();
        if (frame_refusal(*header, in_message, message_size, limit)) return 0;
        input.remove_prefix(header->size);
        if (header->length > input.size()) return 0;
        std::string payload(input.substr(0, header->length));
        input.remove_prefix(payload.size());
        unmask(payload.data(), payload.size(), header->mask, 0);

        std::array<unsigned char, 10> out;
        const std::size_t written = make_frame_header(out, static_cast<Opcode>(header->opcode), header->length);
        auto back = parse_frame_header({reinterpret_cast<const char*>(out.data()), written});
        if (!back || back->size != written || back->length != header->length || back->opcode != header->opcode ||
            !back->fin || back->masked)
            std::abort();

        if (is_control(header->opcode)) {
            if (header->opcode == static_cast<std::uint8_t>(Opcode::close)) {
                (void)close_payload_acceptable(payload);
                return 0;
            }
            continue;
        }
        in_message = !header->fin;
        message_size = in_message ? message_size + payload.size() : 0;
        if (message_size > limit) std::abort();
    }
    return 0;
}
