#pragma once
// The single byte range of a "Range" header.

#include <cstdint>
#include <optional>
#include <string_view>

namespace web {

struct ByteRange {
    enum class Outcome { whole, part, unsatisfiable };
    Outcome outcome = Outcome::whole;
    std::uint64_t first = 0;  // for `part`: the first and last position, last included
    std::uint64_t last = 0;
};

// Applies a "Range" header ("bytes=first-last", "bytes=first-" or "bytes=-count") to a file of
// `size` bytes. A header of any other form counts as absent: the whole file.
ByteRange resolve_range(std::string_view header, std::uint64_t size);

}  // namespace web
