/*
 * Resolves a range header against a body's size into the whole body, one part with inclusive ends,
 * or an unsatisfiable outcome. Text that cannot be read as a single byte range gives the whole
 * body.
 */
#include "web/byte_range.hpp"

#include "web/header_text.hpp"

#include <charconv>

namespace web {
namespace {

// A decimal number, an empty text (nullopt inside), or failure (nullopt outside).
std::optional<std::optional<std::uint64_t>> position(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty()) return std::optional<std::uint64_t>();
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the number to fill the text makes a list such as 0-1,3-4 fail here on "1,3-4"; a
    // number too large for 64 bits fails as well.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return std::optional<std::uint64_t>(value);
}

}  // namespace

ByteRange resolve_range(std::string_view header, std::uint64_t size) {
    const ByteRange whole;
    const ByteRange unsatisfiable{ByteRange::Outcome::unsatisfiable};
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || trim_blanks(header.substr(0, equals)) != "bytes") return whole;
    const std::string_view spec = header.substr(equals + 1);
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    auto first = position(spec.substr(0, dash));
    auto last = position(spec.substr(dash + 1));
    if (!first || !last || (!*first && !*last)) return whole;

    std::uint64_t from, to;
    // The last count bytes: for size 1000, -200 gives 800 to 999. An empty body returns before the
    // subtractions, so size - 1 cannot wrap.
    if (!*first) {  // -count
        const std::uint64_t count = **last;
        if (count == 0) return unsatisfiable;
        if (count >= size) return whole;
        from = size - count;
        to = size - 1;
    } else {
        from = **first;
        if (from >= size) return unsatisfiable;
        to = *last ? **last : size - 1;
        if (to < from) return unsatisfiable;
        // An end past the body is cut to its last byte: 900-2000 of 1000 bytes gives 900 to 999.
        if (to >= size) to = size - 1;
    }
    if (from == 0 && to == size - 1) return whole;
    return {ByteRange::Outcome::part, from, to};
}

}  // namespace web
