#include "web/form_body.hpp"

#include "web/header_text.hpp"
#include "web/response.hpp"

#include <string>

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

bool multipart_readable(std::string_view content_type, std::string_view body) {
    auto boundary = parameter(content_type, "boundary");
    if (!boundary || boundary->empty()) return false;
    const std::string delimiter = "--" + std::string(*boundary);
    const std::string closing = delimiter + "--";
    const std::size_t end = body.rfind(closing);
    if (end == std::string_view::npos) return false;
    std::size_t at = body.find(delimiter);
    if (at == std::string_view::npos || (at != 0 && (at < 2 || body.substr(at - 2, 2) != "\r\n"))) return false;
    // Parts lie between the first delimiter and the closing one, each ended by "\r\n".
    while (at < end) {
        const std::size_t start = at + delimiter.size();
        std::size_t next = body.find("\r\n" + delimiter, start);
        if (next == std::string_view::npos || next > end) return false;
        if (!part_readable(body.substr(start, next + 2 - start))) return false;
        at = next + 2;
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
