#pragma once
// Percent-decoding of path groups, query strings and form bodies.

#include <optional>
#include <string>
#include <string_view>

namespace web {

// Decodes a capture group of the request path: each path byte above 0x7F stands for the
// character of the same code (so it becomes its two-byte UTF-8 form), each "%" followed by two
// hexadecimal digits becomes the byte they give, everything else ("+" included) stays. Returns
// nullopt when the result is not valid UTF-8.
std::optional<std::string> decode_path_group(std::string_view raw);

// Decodes "%XX" escapes (and "+" as a blank when `plus_is_blank`); a "%" not followed by two
// hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_blank);

// Whether the query string holds an argument of that exact name (with or without "=value").
bool query_has_argument(std::string_view query, std::string_view name);

}  // namespace web
