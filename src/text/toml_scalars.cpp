// Booleans, numbers, dates and times of the TOML reader.

#include "text/toml_cursor.hpp"

#include "text/decimal.hpp"

#include <cstdint>
#include <limits>

namespace text::detail {
namespace {

// Reading an integer costs time that grows with the square of its length, so a limit keeps a
// huge one from stalling the reader.
constexpr std::size_t max_integer_digits = 4300;

bool is_leap_year(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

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
    if (hex_digit_value(peek()) >= radix) fail("expected digits after the base prefix");
    // Digits are gathered into 60-bit chunks, so that small values never touch big arithmetic.
    const int chunk_digits = 60 / bits_per_digit;
    Integer value;
    std::uint64_t chunk = 0;
    int in_chunk = 0;
    bool big = false;
    const char* const first_digit = p_;
    std::size_t digits = 0;
    for (;;) {
        const int d = hex_digit_value(peek());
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
        } else if (peek() == '_' && hex_digit_value(peek(1)) < radix) {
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
