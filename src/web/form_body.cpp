#include "web/form_body.hpp"

#include "web/header_text.hpp"
#include "web/response.hpp"

#include <array>
#include <cstdint>

namespace web {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_header_name(text.substr(0, prefix.size()), prefix);
}

// The value of the parameter `name` in a header value such as `form-data; name="a"`.
std::optional<std::string_view> parameter(std::string_view value, std::string_view name) {
    std::size_t at = value.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = value.substr(at + 1);
        std::size_t next = rest.find(';');
        std::string_view field = trim_blanks(rest.substr(0, next));
        std::size_t equals = field.find('=');
        if (equals != std::string_view::npos && same_header_name(trim_blanks(field.substr(0, equals)), name)) {
            std::string_view v = trim_blanks(field.substr(equals + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return std::nullopt;
}

// One part: "\r\n" headers "\r\n\r\n" content "\r\n", with a form-data disposition and a name.
bool part_readable(std::string_view part) {
    if (!part.starts_with("\r\n") || !part.ends_with("\r\n")) return false;
    part = part.substr(2, part.size() - 4);
    const std::size_t head_end = part.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return false;
    std::string_view head = part.substr(0, head_end);
    while (!head.empty()) {
        std::size_t eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        if (same_header_name(trim_blanks(line.substr(0, colon)), "Content-Disposition")) {
            std::string_view value = trim_blanks(line.substr(colon + 1));
            return starts_with_ignoring_case(value, "form-data") && parameter(value, "name").has_value();
        }
    }
    return false;
}

// The longest boundary that multipart bodies may use.
constexpr std::size_t max_boundary = 70;

// Finds the delimiter CR LF "--" boundary in one pass over the text (Knuth, Morris and Pratt):
// on a mismatch the search goes on from what it has already matched instead of going back, so
// a body full of near misses takes no longer than any other.
class DelimiterSearch {
public:
    explicit DelimiterSearch(std::string_view boundary) {
        size_ = 4 + boundary.size();
        pattern_[0] = '\r';
        pattern_[1] = '\n';
        pattern_[2] = pattern_[3] = '-';
        boundary.copy(pattern_.data() + 4, boundary.size());
        // fallback_[i]: the longest proper prefix of pattern_[0..i] that is also its suffix.
        fallback_[0] = 0;
        for (std::size_t i = 1, matched = 0; i < size_; ++i) {
            while (matched > 0 && pattern_[i] != pattern_[matched]) matched = fallback_[matched - 1];
            if (pattern_[i] == pattern_[matched]) ++matched;
            fallback_[i] = static_cast<std::uint8_t>(matched);
        }
    }

    std::size_t size() const { return size_; }

    // Where the delimiter first starts at or after `from` in `text`, or npos.
    std::size_t find(std::string_view text, std::size_t from) const {
        std::size_t matched = 0;
        for (std::size_t at = from; at < text.size(); ++at) {
            while (matched > 0 && text[at] != pattern_[matched]) matched = fallback_[matched - 1];
            if (text[at] == pattern_[matched] && ++matched == size_) return at + 1 - size_;
        }
        return std::string_view::npos;
    }

private:
    std::array<char, 4 + max_boundary> pattern_{};
    std::array<std::uint8_t, 4 + max_boundary> fallback_{};
    std::size_t size_ = 0;
};

bool multipart_readable(std::string_view content_type, std::string_view body) {
    auto boundary = parameter(content_type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > max_boundary) return false;
    const DelimiterSearch delimiter(*boundary);
    // `at` is just past a delimiter; the first one may open the body without its CR LF.
    std::size_t at;
    if (body.starts_with("--") && body.substr(2).starts_with(*boundary)) {
        at = 2 + boundary->size();
    } else {
        const std::size_t first = delimiter.find(body, 0);
        if (first == std::string_view::npos) return false;
        at = first + delimiter.size();
    }
    // Each part runs from there to the CR LF of the next delimiter; "--" after a delimiter closes
    // the body (what follows is an epilogue and is not read).
    while (!body.substr(at).starts_with("--")) {
        const std::size_t next = delimiter.find(body, at);
        if (next == std::string_view::npos || !part_readable(body.substr(at, next + 2 - at))) return false;
        at = next + delimiter.size();
    }
    return true;
}

}  // namespace

bool form_body_readable(std::string_view content_type, std::optional<std::string_view> content_encoding,
                        std::string_view body) {
    const bool urlencoded = starts_with_ignoring_case(content_type, "application/x-www-form-urlencoded");
    const bool multipart = starts_with_ignoring_case(content_type, "multipart/form-data");
    if (!urlencoded && !multipart) return true;
    if (content_encoding && !trim_blanks(*content_encoding).empty() &&
        !same_header_name(trim_blanks(*content_encoding), "identity"))
        return false;
    return urlencoded || multipart_readable(content_type, body);
}

}  // namespace web
