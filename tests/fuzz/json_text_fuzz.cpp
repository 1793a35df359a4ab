// The JSON reader on any text: a value or a JsonError, never a crash. A value it reads writes out
// and reads back to the same text.
#include "text/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string written;
    try {
        written = text::write_json(text::read_json({reinterpret_cast<const char*>(data), size}));
    } catch (const text::JsonError&) {
        return 0;
    }
    // Written once, a value writes the same way again, and so does its ASCII form (a lone
    // surrogate pair read back from escapes becomes one character, so that form is compared with
    // itself).
    text::Value again = text::read_json(written);
    if (text::write_json(again) != written) std::abort();
    const std::string ascii = text::write_json_ascii(again);
    if (text::write_json_ascii(text::read_json(ascii)) != ascii) std::abort();
    return 0;
}
