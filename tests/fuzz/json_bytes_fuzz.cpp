// The JSON reader on bytes of any encoding: a value or a JsonError, never a crash.
#include "text/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)text::write_json_ascii(text::read_json_bytes({reinterpret_cast<const char*>(data), size}));
    } catch (const text::JsonError&) {
    }
    return 0;
}
