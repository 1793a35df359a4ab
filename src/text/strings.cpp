#include "text/strings.hpp"

#include "platform/file_io.hpp"
#include "text/utf8.hpp"

#include <system_error>

namespace text {
namespace {

bool is_space_byte(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20); }

// Length of the trim-set character that starts at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    if (is_space_byte(at(0))) return 1;
    if (left >= 2 && at(0) == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (left < 3) return 0;
    const unsigned char b0 = at(0), b1 = at(1), b2 = at(2);
    if (b0 == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;                 // U+1680
    if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;                 // U+3000
    if (b0 != 0xE2) return 0;
    if (b1 == 0x80)                                                          // U+2000..U+202F
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    return b1 == 0x81 && b2 == 0x9F ? 3 : 0;                                 // U+205F
}

// Length of the trim-set character that ends just before s[end], or 0. A lead byte can never be
// a continuation byte, so matching the suffix is enough for well-formed text.
std::size_t space_before(std::string_view s, std::size_t end) {
    if (is_space_byte(static_cast<unsigned char>(s[end - 1]))) return 1;
    if (end >= 2 && space_at(s, end - 2) == 2) return 2;
    if (end >= 3 && space_at(s, end - 3) == 3) return 3;
    return 0;
}

// Turns CR LF and lone CR into LF, in place.
void normalize_in_place(std::string& s) {
    std::size_t r = s.find('\r');
    if (r == std::string::npos) return;
    std::size_t w = r;
    while (r < s.size()) {
        const char c = s[r++];
        if (c == '\r') {
            s[w++] = '\n';
            if (r < s.size() && s[r] == '\n') ++r;
        } else {
            s[w++] = c;
        }
    }
    s.resize(w);
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = space_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = space_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) { return utf8::invalid_offset(s, false) == s.size(); }

void require_utf8(std::string_view s) {
    const std::size_t bad = utf8::invalid_offset(s, false);
    if (bad != s.size())
        throw EncodingError("text is not valid UTF-8 (byte " + std::to_string(bad) + ")");
}

std::string read_file_bytes(const std::filesystem::path& path) {
    // One open, reads straight into the result, one close: this runs at every item info request.
    // A file read gives fewer bytes than asked only at the end of the file, so a file smaller than
    // the buffer takes a single read, with no second read to find the end.
    const char* step = "cannot open";
    try {
        platform::InputFile file(path);
        step = "cannot read";
        std::string bytes(4096, '\0');
        std::size_t used = 0;
        for (;;) {
            const std::size_t wanted = bytes.size() - used;
            const std::size_t got = file.read_at(used, bytes.data() + used, wanted);
            used += got;
            if (got < wanted) break;
            bytes.resize(bytes.size() * 2);
        }
        bytes.resize(used);
        return bytes;
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), std::string(step) + " " + path_text(path));
    }
}

std::string read_text_file(const std::filesystem::path& path) {
    std::string content = read_file_bytes(path);
    const std::size_t bad = utf8::invalid_offset(content, false);
    if (bad != content.size())
        throw EncodingError(path_text(path) + " is not valid UTF-8 (byte " + std::to_string(bad) + ")");
    normalize_in_place(content);
    return content;
}

std::string normalize_line_ends(std::string_view s) {
    std::string out(s);
    normalize_in_place(out);
    return out;
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

void append_html_escaped(std::string& out, std::string_view s, bool quotes) {
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (quotes) {
                out += "&quot;";
                break;
            }
            [[fallthrough]];
        default: out += c;
        }
    }
}

}  // namespace text
