#pragma once
// Pieces shared by the readers of escaped text: hexadecimal digits and the one-letter backslash
// escapes that JSON and TOML strings have in common.

#include <optional>
#include <string_view>

namespace text {

// The value of a hexadecimal digit, or 16 for any other character (so that `>= radix` refuses
// it for every radix up to 16).
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 16;
}

// The number written as hexadecimal digits in `digits` (at most 8 of them), or nothing when one
// of them is no hexadecimal digit.
constexpr std::optional<char32_t> hex_number(std::string_view digits) {
    char32_t value = 0;
    for (const char c : digits) {
        const int d = hex_digit_value(c);
        if (d > 15) return std::nullopt;
        value = value << 4 | static_cast<char32_t>(d);
    }
    return value;
}

// The character that `letter` stands for after a backslash in both JSON and TOML strings
// (b t n f r " \), or '\0' for any other letter.
constexpr char common_escape(char letter) {
    switch (letter) {
    case 'b': return '\b';
    case 't': return '\t';
    case 'n': return '\n';
    case 'f': return '\f';
    case 'r': return '\r';
    case '"': return '"';
    case '\\': return '\\';
    default: return '\0';
    }
}

}  // namespace text
