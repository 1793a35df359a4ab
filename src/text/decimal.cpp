#include "text/decimal.hpp"

#include <charconv>
#include <limits>

namespace text::detail {
namespace {

// Whether a decimal text that does not fit a double is too large (rather than too small): the
// position of its first significant digit, shifted by the exponent, tells which.
bool is_too_large(std::string_view text) {
    long long position = 0;  // decimal exponent of the first significant digit, plus one
    bool seen_point = false, seen_digit = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            if (!seen_point && (seen_digit || c != '0')) ++position;
            if (seen_point && !seen_digit && c == '0') --position;
            if (c != '0') seen_digit = true;
        } else if (c == 'e' || c == 'E') {
            break;
        }
    }
    long long exponent = 0;
    bool negative = false;
    for (++i; i < text.size(); ++i) {
        if (text[i] == '-') negative = true;
        else if (text[i] >= '0' && text[i] <= '9' && exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    return position + (negative ? -exponent : exponent) > 0;
}

}  // namespace

double decimal_to_double(std::string_view text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        const bool negative = !text.empty() && text.front() == '-';
        value = is_too_large(text) ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    }
    return value;
}

}  // namespace text::detail
