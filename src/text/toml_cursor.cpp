// Blanks, comments, line ends, keys and strings of the TOML reader.

#include "text/toml_cursor.hpp"

#include "text/utf8.hpp"

namespace text::detail {
namespace {

bool is_bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}

// Bytes that a string of either kind takes as they are, without a closer look.
bool is_plain_string_byte(unsigned char c, char quote) {
    return (c >= 0x20 && c < 0x7F && c != static_cast<unsigned char>(quote) && c != '\\') || c == '\t';
}

}  // namespace

void TomlCursor::fail_at(const std::string& what, const char* where) const {
    const utf8::Position at = utf8::position_of(begin_, where);
    throw TomlError(what, at.line, at.column);
}

bool TomlCursor::skip_line_end() {
    if (p_ == end_) return false;
    if (*p_ == '\n') {
        ++p_;
        return true;
    }
    if (*p_ == '\r') {
        if (peek(1) != '\n') fail("carriage return without a line feed");
        p_ += 2;
        return true;
    }
    return false;
}

void TomlCursor::skip_comment() {
    ++p_;
    while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '\n' || c == '\r') return;  // the line end is checked by the caller
        if (c >= 0x80)
            p_ += utf8_length_here();
        else if ((c < 0x20 && c != '\t') || c == 0x7F)
            fail("control character in a comment");
        else
            ++p_;
    }
}

void TomlCursor::skip_blank_lines() {
    for (;;) {
        skip_blanks();
        if (peek() == '#') skip_comment();
        if (!skip_line_end()) return;
    }
}

void TomlCursor::finish_line() {
    skip_blanks();
    if (peek() == '#') skip_comment();
    if (p_ != end_ && !skip_line_end()) fail("expected the end of the line");
}

std::size_t TomlCursor::utf8_length_here() const {
    const std::size_t n = utf8::sequence_length(p_, end_, false);
    if (n == 0) fail("invalid UTF-8");
    return n;
}

void TomlCursor::skip_non_ascii_run() {
    while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x80) {
        const std::size_t n = utf8::sequence_length(p_, end_, false);
        if (n == 0) fail("invalid UTF-8");
        p_ += n;
    }
}

void TomlCursor::read_key_part(std::string& out) {
    out.clear();
    const char c = peek();
    if (c == '"' || c == '\'') {
        if (peek(1) == c && peek(2) == c) fail("a multi-line string cannot be a key");
        ++p_;
        if (c == '"')
            read_basic_string(out, false);
        else
            read_literal_string(out, false);
        return;
    }
    const char* const start = p_;
    while (p_ != end_ && is_bare_key_char(*p_)) ++p_;
    if (p_ == start) fail("expected a key");
    out.assign(start, p_);
}

std::string TomlCursor::read_string() {
    std::string out;
    const char quote = *p_;
    const bool multi_line = peek(1) == quote && peek(2) == quote;
    p_ += multi_line ? 3 : 1;
    if (quote == '"')
        read_basic_string(out, multi_line);
    else
        read_literal_string(out, multi_line);
    return out;
}

void TomlCursor::read_basic_string(std::string& out, bool multi_line) {
    const char* const open = p_ - (multi_line ? 3 : 1);
    if (multi_line) skip_line_end();  // a line end right after the opening quotes is dropped
    const char* run = p_;
    for (;;) {
        while (p_ != end_ && is_plain_string_byte(static_cast<unsigned char>(*p_), '"')) ++p_;
        if (p_ == end_) fail_at("unterminated string", open);
        const auto c = static_cast<unsigned char>(*p_);
        if (c >= 0x80) {
            skip_non_ascii_run();
            continue;
        }
        out.append(run, p_);
        if (c == '"') {
            if (!multi_line) {
                ++p_;
                return;
            }
            std::size_t quotes = 0;
            while (peek(quotes) == '"') ++quotes;
            if (quotes > 5) fail("too many quotes at the end of a string");
            p_ += quotes;
            if (quotes >= 3) {
                out.append(quotes - 3, '"');
                return;
            }
            out.append(quotes, '"');
        } else if (c == '\\') {
            const char* const backslash = p_++;
            if (multi_line && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
                // A backslash at the end of a line drops the line end and the blanks that follow.
                skip_blanks();
                if (!skip_line_end()) fail_at("invalid escape", backslash);
                do skip_blanks();
                while (skip_line_end());
            } else {
                read_escape(out);
            }
        } else if (multi_line && (c == '\n' || c == '\r')) {
            skip_line_end();
            out.push_back('\n');
        } else if (c == '\n' || c == '\r') {
            fail("line end in a single-line string");
        } else {
            fail("control character in a string");
        }
        run = p_;
    }
}

void TomlCursor::read_escape(std::string& out) {
    const char* const backslash = p_ - 1;
    const char c = peek();
    ++p_;
    if (const char plain = common_escape(c)) {
        out.push_back(plain);
        return;
    }
    if (c != 'u' && c != 'U') fail_at("invalid escape", backslash);
    const std::size_t length = c == 'u' ? 4 : 8;
    const std::optional<char32_t> unit =
        static_cast<std::size_t>(end_ - p_) >= length ? hex_number({p_, length}) : std::nullopt;
    if (!unit) fail_at("invalid unicode escape", backslash);
    p_ += length;
    const char32_t cp = *unit;
    if (cp > 0x10FFFF || utf8::is_surrogate(cp)) fail_at("escape of a code point that is no Unicode scalar value", backslash);
    utf8::append(out, cp);
}

void TomlCursor::read_literal_string(std::string& out, bool multi_line) {
    const char* const open = p_ - (multi_line ? 3 : 1);
    if (multi_line) skip_line_end();
    const char* run = p_;
    for (;;) {
        while (p_ != end_ && is_plain_string_byte(static_cast<unsigned char>(*p_), '\'')) ++p_;
        if (p_ == end_) fail_at("unterminated string", open);
        const auto c = static_cast<unsigned char>(*p_);
        if (c >= 0x80) {
            skip_non_ascii_run();
        } else if (c == '\\') {
            ++p_;
        } else if (c == '\'') {
            if (!multi_line) {
                out.append(run, p_++);
                return;
            }
            std::size_t quotes = 0;
            while (peek(quotes) == '\'') ++quotes;
            if (quotes > 5) fail("too many quotes at the end of a string");
            if (quotes >= 3) {
                out.append(run, p_ + (quotes - 3));
                p_ += quotes;
                return;
            }
            p_ += quotes;
        } else if (multi_line && (c == '\n' || c == '\r')) {
            out.append(run, p_);
            skip_line_end();
            out.push_back('\n');
            run = p_;
        } else if (c == '\n' || c == '\r') {
            fail("line end in a single-line string");
        } else {
            fail("control character in a string");
        }
    }
}

}  // namespace text::detail
