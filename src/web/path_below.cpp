#include "web/path_below.hpp"

#include "text/utf8.hpp"

#include <string>
#include <type_traits>
#include <vector>

namespace web::detail {

namespace {

using Text = std::filesystem::path::string_type;
using Char = Text::value_type;
using View = std::basic_string_view<Char>;
constexpr Char separator = std::filesystem::path::preferred_separator;

bool is_separator(Char c) { return c == Char('/') || c == Char('\\'); }

// The system's own text of a UTF-8 path, without splitting it into parts as a path object does
// (that alone costs milliseconds for tens of thousands of parts).
Text native_text(std::string_view utf8) {
    if constexpr (std::is_same_v<Char, char>) {
        return Text(utf8.begin(), utf8.end());
    } else {
        Text out;
        out.reserve(utf8.size());
        const char* p = utf8.data();
        const char* const end = p + utf8.size();
        while (p < end) {
            const std::size_t length = text::utf8::sequence_length(p, end, false);
            const char32_t cp = length == 0 ? U'\uFFFD' : text::utf8::decode(p, length);
            p += length == 0 ? 1 : length;
            if (cp > 0xFFFF) {
                out += static_cast<Char>(0xD800 + ((cp - 0x10000) >> 10));
                out += static_cast<Char>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                out += static_cast<Char>(cp);
            }
        }
        return out;
    }
}

// The root name ("C:", "\\server"; none on POSIX) that begins `text`: read from its first part
// alone, so the rest is never split into parts.
std::filesystem::path root_name_of(View text) {
    std::size_t first = 0;
    while (first < text.size() && is_separator(text[first])) ++first;
    while (first < text.size() && !is_separator(text[first])) ++first;
    return std::filesystem::path(Text(text.substr(0, first))).root_name();
}

// Adds the parts of `text` to `parts`, dropping "." and empty parts; ".." takes back the part
// before it (at the root there is none, and it is dropped).
void add_parts(View text, std::vector<View>& parts) {
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = begin;
        while (end < text.size() && !is_separator(text[end])) ++end;
        const View part = text.substr(begin, end - begin);
        const bool dot = part.size() == 1 && part[0] == Char('.');
        const bool dot_dot = part.size() == 2 && part[0] == Char('.') && part[1] == Char('.');
        if (dot_dot) {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && !dot) {
            parts.push_back(part);
        }
        begin = end + 1;
    }
}

}  // namespace

std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root, std::string_view relative) {
    const Text joined = native_text(relative);
    const std::filesystem::path root_name = root.root_name();
    const std::filesystem::path joined_root_name = root_name_of(joined);
    // Another drive or share: outside, whatever follows.
    if (!joined_root_name.empty() && joined_root_name != root_name) return std::nullopt;

    std::vector<View> parts;
    const View own_parts = View(joined).substr(joined_root_name.native().size());
    const bool from_top = !own_parts.empty() && is_separator(own_parts.front());
    if (!from_top) add_parts(View(root.native()).substr(root.root_path().native().size()), parts);
    add_parts(own_parts, parts);

    Text file = root_name.native();
    file += separator;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) file += separator;
        file += parts[i];
    }

    // Inside means: the path with a separator appended starts with the root and a separator.
    const Text& root_text = root.native();
    const bool inside = file.size() >= root_text.size() && file.compare(0, root_text.size(), root_text) == 0 &&
                        (file.size() == root_text.size() || file[root_text.size()] == separator);
    if (!inside) return std::nullopt;
    return std::filesystem::path(std::move(file));
}

}  // namespace web::detail
