#include "web/path_below.hpp"

#include <string>
#include <vector>

namespace web::detail {

namespace {

using Text = std::filesystem::path::string_type;
using Char = Text::value_type;
using View = std::basic_string_view<Char>;
constexpr Char separator = std::filesystem::path::preferred_separator;

bool is_separator(Char c) { return c == Char('/') || c == Char('\\'); }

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
    std::string utf8(relative);
    for (char& c : utf8)
        if (c == '/' || c == '\\') c = static_cast<char>(separator);
    const std::filesystem::path joined(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
    const Text& joined_text = joined.native();
    const std::filesystem::path root_name = root.root_name();
    const std::filesystem::path joined_root_name = joined.root_name();
    // Another drive or share: outside, whatever follows.
    if (!joined_root_name.empty() && joined_root_name != root_name) return std::nullopt;

    std::vector<View> parts;
    const View own_parts = View(joined_text).substr(joined_root_name.native().size());
    if (!joined.has_root_directory()) add_parts(View(root.native()).substr(root.root_path().native().size()), parts);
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
