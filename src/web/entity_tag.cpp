#include "web/entity_tag.hpp"

namespace web {
namespace {

std::string_view strip_weak(std::string_view tag) {
    return tag.starts_with("W/") ? tag.substr(2) : tag;
}

}  // namespace

bool if_none_match_matches(std::string_view header, std::string_view etag) {
    // The header is scanned for the tokens "*", "\"...\"" and "W/\"...\"", skipping anything else.
    bool first = true;
    std::size_t i = 0;
    while (i < header.size()) {
        if (header[i] == '*') {
            if (first) return true;
            first = false;
            ++i;
            continue;
        }
        std::size_t start = i;
        std::size_t quote = header.compare(i, 3, "W/\"") == 0 ? i + 2 : i;
        if (header[quote] == '"') {
            std::size_t close = header.find('"', quote + 1);
            if (close != std::string_view::npos) {
                if (strip_weak(header.substr(start, close + 1 - start)) == strip_weak(etag)) return true;
                first = false;
                i = close + 1;
                continue;
            }
        }
        ++i;
    }
    return false;
}

}  // namespace web
