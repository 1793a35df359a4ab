#pragma once
// Small text helpers shared by every layer: trimming, UTF-8 checks, whole-file reading.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace text {

// Raised when a text is not valid UTF-8, or holds a lone surrogate where UTF-8 is required.
struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Removes from both ends every character of the trim set: U+0009..U+000D, U+001C..U+001F, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
// U+200B and U+FEFF are not removed.
std::string_view trim(std::string_view s);

// True when `s` is strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Throws EncodingError unless `s` is strict UTF-8; used before a text leaves the process
// (a log record, a WebSocket message) since generalized UTF-8 may hold lone surrogates.
void require_utf8(std::string_view s);

// Reads a whole file as bytes. Throws std::system_error naming the path on failure.
std::string read_file_bytes(const std::filesystem::path& path);

// Reads a whole file as text: strict UTF-8 (EncodingError naming the path otherwise), a leading
// byte-order mark kept as U+FEFF, each CR LF and each lone CR turned into one LF.
std::string read_text_file(const std::filesystem::path& path);

// Turns CR LF and lone CR into LF.
std::string normalize_line_ends(std::string_view s);

// The path as UTF-8 text.
std::string path_text(const std::filesystem::path& path);

// Appends `s` as HTML text: &, < and > as entities, and with `quotes` also ", for an attribute.
void append_html_escaped(std::string& out, std::string_view s, bool quotes = false);

}  // namespace text
