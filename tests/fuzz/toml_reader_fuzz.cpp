// The TOML reader on any bytes: a table or a TomlError, never a crash; what it reads renders.
#include "text/toml.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        text::Table table = text::parse_toml({reinterpret_cast<const char*>(data), size});
        (void)text::value_text(text::Value(std::move(table)));
    } catch (const text::TomlError&) {
    }
    return 0;
}
