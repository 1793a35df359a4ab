#pragma once
// The lexical level of the TOML reader: a cursor over the document that reads blanks, comments,
// line ends, keys and strings (toml_cursor.cpp) and booleans, numbers, dates and times
// (toml_scalars.cpp). The structure (tables, arrays, key placement) is in toml_reader.cpp.

#include "text/escapes.hpp"
#include "text/toml.hpp"

#include <string>
#include <string_view>

namespace text::detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

class TomlCursor {
public:
    explicit TomlCursor(std::string_view document)
        : begin_(document.data()), p_(document.data()), end_(document.data() + document.size()) {}

    bool at_end() const { return p_ == end_; }
    // The byte `ahead` places on, or '\0' past the end (NUL is never valid where it is tested).
    char peek(std::size_t ahead = 0) const {
        return static_cast<std::size_t>(end_ - p_) > ahead ? p_[ahead] : '\0';
    }
    const char* position() const { return p_; }
    void advance(std::size_t n = 1) { p_ += n; }

    [[noreturn]] void fail(const std::string& what) const { fail_at(what, p_); }
    [[noreturn]] void fail_at(const std::string& what, const char* where) const;

    void skip_blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
    }
    // Consumes one line end (LF or CR LF) if one stands here; a lone CR is an error.
    bool skip_line_end();
    // Consumes a comment from its '#' up to (not including) the line end.
    void skip_comment();
    // Consumes blanks, comments and line ends, as allowed between array elements.
    void skip_blank_lines();
    // After an expression: blanks, an optional comment, then a line end or the end of the text.
    void finish_line();

    // A bare or quoted key part; the cursor stands on its first character.
    void read_key_part(std::string& out);
    // A string of any of the four kinds; the cursor stands on its opening quote.
    std::string read_string();
    // A boolean, number, date or time; the cursor stands on its first character.
    Value read_scalar();

private:
    void read_basic_string(std::string& out, bool multi_line);
    void read_literal_string(std::string& out, bool multi_line);
    void read_escape(std::string& out);
    void read_line_end_in_string(std::string& out);
    std::size_t utf8_length_here() const;  // of the valid UTF-8 character at the cursor, else fails
    void skip_non_ascii_run();             // valid UTF-8 characters up to the next ASCII byte

    Value read_number();
    Value read_radix_integer(int bits_per_digit);
    Value read_date_time();
    LocalDate read_date();
    LocalTime read_time();
    int read_digits(int count, const char* what);

    const char* const begin_;
    const char* p_;
    const char* const end_;
    std::string number_buffer_;
};

}  // namespace text::detail
