/*
 * Turns percent-encoded URL text into bytes and looks up names in a query string. Both decoders
 * walk the text once and share one escape test, so a malformed escape stays as literal text. Only
 * path groups have their raw high bytes widened and the result checked as UTF-8.
 */
#include "web/url_text.hpp"

#include "text/escapes.hpp"
#include "text/strings.hpp"

namespace web {
namespace {

// The byte of the escape at `text[i]` ("%XX"), or -1 when there is none.
int escaped_byte(std::string_view text, std::size_t i) {
    if (text[i] != '%' || i + 2 >= text.size()) return -1;
    const std::optional<char32_t> byte = text::hex_number(text.substr(i + 1, 2));
    return byte ? static_cast<int>(*byte) : -1;
}

}  // namespace

std::optional<std::string> decode_path_group(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (int escaped = escaped_byte(raw, i); escaped >= 0) {
            out += static_cast<char>(escaped);
            i += 2;
        } else if (byte >= 0x80) {
            // The top two bits go into the lead byte, the low six into the second: 0xE9 becomes
            // 0xC3 0xA9.
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += static_cast<char>(byte);
        }
    }
    // Checked once at the end, because one character may span several escapes: "%C3%A9" passes, a
    // lone "%E9" does not.
    if (!text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::string percent_decode(std::string_view text, bool plus_is_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (int escaped = escaped_byte(text, i); escaped >= 0) {
            out += static_cast<char>(escaped);
            i += 2;
        } else if (plus_is_blank && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

bool query_has_argument(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view field = query.substr(0, amp);
        // Without the npos case, npos + 1 would wrap to 0 and the loop would never end.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (field.empty()) continue;
        std::string_view field_name = field.substr(0, field.find('='));
        // The decoded comparison lets "%76=1" match "v".
        if (field_name == name || percent_decode(field_name, true) == name) return true;
    }
    return false;
}

}  // namespace web
