#include "text/toml_cursor.hpp"

#include "text/decimal.hpp"
#include "text/utf8.hpp"

#include <cstdint>
#include <limits>

namespace text::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reading an integer costs time that grows with the square of its length, so a limit keeps a
// huge one from stalling the reader.
constexpr std::size_t max_integer_digits = 4300;

bool is_bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}

int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

bool is_leap_year(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Bytes that a string of either kind takes as they are, without a closer look.
bool is_plain_string_byte(unsigned char c, char quote) {
    return (c >= 0x20 && c < 0x7F && c != static_cast<unsigned char>(quote) && c != '\\') || c == '\t';
}

}  // namespace

void TomlCursor::fail_at(const std::string& what, const char* where) const {
    int line = 1, column = 1;
    for (const char* q = begin_; q < where; ++q) {
        if (*q == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
            ++column;
        }
    }
    throw TomlError(what, line, column);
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
    switch (c) {
    case 'b': out.push_back('\b'); return;
    case 't': out.push_back('\t'); return;
    case 'n': out.push_back('\n'); return;
    case 'f': out.push_back('\f'); return;
    case 'r': out.push_back('\r'); return;
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case 'u':
    case 'U': break;
    default: fail_at("invalid escape", backslash);
    }
    const int length = c == 'u' ? 4 : 8;
    char32_t cp = 0;
    for (int i = 0; i < length; ++i) {
        const int d = digit_value(peek());
        if (d > 15) fail_at("invalid unicode escape", backslash);
        cp = cp << 4 | static_cast<char32_t>(d);
        ++p_;
    }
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

Value TomlCursor::read_scalar() {
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    if (rest.starts_with("true")) {
        p_ += 4;
        return true;
    }
    if (rest.starts_with("false")) {
        p_ += 5;
        return false;
    }
    if (is_digit(peek()) && is_digit(peek(1))) {
        if ((is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-') || peek(2) == ':') return read_date_time();
    }
    const char c = peek();
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return read_number();
    fail("expected a value");
}

Value TomlCursor::read_number() {
    const char* const start = p_;
    number_buffer_.clear();
    const char sign = peek();
    if (sign == '+' || sign == '-') {
        if (sign == '-') number_buffer_.push_back('-');
        ++p_;
    }
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    if (rest.starts_with("inf")) {
        p_ += 3;
        return sign == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (rest.starts_with("nan")) {
        p_ += 3;
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (p_ == start && peek() == '0') {
        if (peek(1) == 'x') return read_radix_integer(4);
        if (peek(1) == 'o') return read_radix_integer(3);
        if (peek(1) == 'b') return read_radix_integer(1);
    }

    // Digits with single underscores between them; the buffer gets the digits alone.
    auto digit_run = [this](const char* what) {
        if (!is_digit(peek())) fail(std::string("expected digits ") + what);
        std::size_t count = 0;
        for (;;) {
            if (is_digit(peek())) {
                number_buffer_.push_back(*p_++);
                ++count;
            } else if (peek() == '_' && is_digit(peek(1))) {
                ++p_;
            } else if (peek() == '_') {
                fail("an underscore must stand between digits");
            } else {
                return count;
            }
        }
    };
    const bool leading_zero = peek() == '0';
    if (digit_run("in a number") > 1 && leading_zero) fail_at("leading zero in a number", start);
    bool is_float = false;
    if (peek() == '.') {
        ++p_;
        number_buffer_.push_back('.');
        digit_run("after the decimal point");
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++p_;
        number_buffer_.push_back('e');
        if (peek() == '+' || peek() == '-') number_buffer_.push_back(*p_++);
        digit_run("in the exponent");
        is_float = true;
    }
    if (is_float) return decimal_to_double(number_buffer_);

    const bool negative = sign == '-';
    const std::size_t digits = number_buffer_.size() - (negative ? 1 : 0);
    if (digits > max_integer_digits) fail_at("integer of more than " + std::to_string(max_integer_digits) + " digits", start);
    if (digits <= 18) {
        std::int64_t magnitude = 0;
        for (char d : std::string_view(number_buffer_).substr(negative ? 1 : 0)) magnitude = magnitude * 10 + (d - '0');
        return Integer(negative ? -magnitude : magnitude);
    }
    return Integer(number_buffer_);
}

Value TomlCursor::read_radix_integer(int bits_per_digit) {
    p_ += 2;
    const int radix = 1 << bits_per_digit;
    if (digit_value(peek()) >= radix) fail("expected digits after the base prefix");
    // Digits are gathered into 60-bit chunks, so that small values never touch big arithmetic.
    const int chunk_digits = 60 / bits_per_digit;
    Integer value;
    std::uint64_t chunk = 0;
    int in_chunk = 0;
    bool big = false;
    const char* const first_digit = p_;
    std::size_t digits = 0;
    for (;;) {
        const int d = digit_value(peek());
        if (d < radix) {
            if (++digits > max_integer_digits)
                fail_at("integer of more than " + std::to_string(max_integer_digits) + " digits", first_digit - 2);
            chunk = chunk << bits_per_digit | static_cast<std::uint64_t>(d);
            ++p_;
            if (++in_chunk == chunk_digits) {
                value = big ? (value << (in_chunk * bits_per_digit)) | chunk : Integer(chunk);
                big = true;
                chunk = 0;
                in_chunk = 0;
            }
        } else if (peek() == '_' && digit_value(peek(1)) < radix) {
            ++p_;
        } else if (peek() == '_') {
            fail("an underscore must stand between digits");
        } else {
            break;
        }
    }
    if (!big) return Integer(chunk);
    if (in_chunk > 0) value = (value << (in_chunk * bits_per_digit)) | chunk;
    return value;
}

int TomlCursor::read_digits(int count, const char* what) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (!is_digit(peek())) fail(std::string("invalid ") + what);
        value = value * 10 + (*p_++ - '0');
    }
    return value;
}

LocalDate TomlCursor::read_date() {
    const char* const start = p_;
    LocalDate d;
    d.year = read_digits(4, "date");
    if (peek() != '-') fail("invalid date");
    ++p_;
    d.month = read_digits(2, "date");
    if (peek() != '-') fail("invalid date");
    ++p_;
    d.day = read_digits(2, "date");
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month))
        fail_at("no such date", start);
    return d;
}

LocalTime TomlCursor::read_time() {
    const char* const start = p_;
    LocalTime t;
    t.hour = read_digits(2, "time");
    if (peek() != ':') fail("invalid time");
    ++p_;
    t.minute = read_digits(2, "time");
    if (peek() != ':') fail("invalid time (seconds are required)");
    ++p_;
    t.second = read_digits(2, "time");
    if (peek() == '.') {
        ++p_;
        if (!is_digit(peek())) fail("expected digits after the decimal point");
        int scale = 100000;
        for (; is_digit(peek()); ++p_, scale /= 10) t.microsecond += (*p_ - '0') * scale;  // past 6 digits: scale 0
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 60) fail_at("no such time", start);
    return t;
}

Value TomlCursor::read_date_time() {
    if (peek(2) == ':') return read_time();
    const LocalDate date = read_date();
    const char separator = peek();
    if (!(separator == 'T' || separator == 't' || (separator == ' ' && is_digit(peek(1))))) return date;
    ++p_;
    const LocalTime time = read_time();
    const char z = peek();
    if (z == 'Z' || z == 'z') {
        ++p_;
        return OffsetDateTime{date, time, 0};
    }
    if (z != '+' && z != '-') return LocalDateTime{date, time};
    const char* const start = p_++;
    const int hours = read_digits(2, "offset");
    if (peek() != ':') fail("invalid offset");
    ++p_;
    const int minutes = read_digits(2, "offset");
    if (hours > 23 || minutes > 59) fail_at("no such offset", start);
    const int offset = hours * 60 + minutes;
    return OffsetDateTime{date, time, z == '-' ? -offset : offset};
}

}  // namespace text::detail
