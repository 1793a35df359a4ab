/*
 * Turns the loosely typed stock and price values of an item table into an exact integer and a
 * double. stock_integer and price_number try the value's kinds in turn. A text first goes through
 * ascii_number_form, loses its sign and must pass a grammar check before a number reader sees it.
 * A value that fits no case ends in ConversionError, which item_file_problem tells apart from file
 * faults.
 */
#include "storefront/item_values.hpp"

#include "storefront/number_forms.hpp"
#include "text/decimal.hpp"
#include "text/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace storefront {

namespace {

// Reading an integer text costs time that grows with the square of its length; a stock text
// longer than this is refused, as the TOML reader refuses longer integers.
constexpr std::size_t max_integer_digits = 4300;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An empty text is refused, so a lone sign or an exponent mark with nothing behind it does not
// count as a number.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// Only `a` is folded, and only its ASCII letters, so `b` must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char lower = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (lower != b[i]) return false;
    }
    return true;
}

// Splits off an optional leading sign; returns true when it was a minus.
bool take_sign(std::string_view& s) {
    if (s.empty() || (s.front() != '+' && s.front() != '-')) return false;
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    return negative;
}

// Reads " +0_042 " as 42: the form is "+0042", the sign comes off, and the leading zeros go before
// the integer is built. One sign at most is taken, so "+-5" fails the digit check, as do "" and
// "3.0".
text::Integer decimal_integer(std::string_view text) {
    std::optional<std::string> form = ascii_number_form(text);
    if (!form) throw ConversionError("not an integer: " + std::string(text));
    std::string_view digits = *form;
    const bool negative = take_sign(digits);
    if (!all_digits(digits)) throw ConversionError("not an integer: " + std::string(text));
    // The limit counts leading zeros but not the sign, and it must come before the costly integer
    // reading below.
    if (digits.size() > max_integer_digits) throw ConversionError("integer text of more than 4300 digits");
    // Leading zeros are dropped: the integer reader would take them for an octal prefix.
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    // For "000" the search finds nothing and returns npos, so the minimum picks the last place and
    // one "0" remains. The digit check above ensures that size() - 1 cannot wrap.
    text::Integer n(std::string(digits.substr(first)));
    return negative ? text::Integer(-n) : n;
}

// True when `s` is digits with an optional point and fraction (at least one digit in all) and an
// optional exponent.
bool is_decimal_number(std::string_view s) {
    // `digits` counts both sides of the point together, so "5." and ".5" pass while "." does not.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::string_view exponent = s.substr(i + 1);
        // Only the removal of the sign matters here, so the result is ignored: "1e-5" leaves "5"
        // to check.
        take_sign(exponent);
        return all_digits(exponent);
    }
    return i == s.size();
}

// The sign comes off before the words and the grammar are tried, so "-INF" and "+1.5" are
// accepted, and decimal_to_double never gets the leading plus it does not allow. A text such as
// "1e999" gives infinity, not an error.
double decimal_number(std::string_view text) {
    std::optional<std::string> form = ascii_number_form(text);
    if (!form) throw ConversionError("not a number: " + std::string(text));
    std::string_view s = *form;
    const bool negative = take_sign(s);
    double magnitude;
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
        magnitude = std::numeric_limits<double>::infinity();
    else if (equals_ignoring_case(s, "nan"))
        magnitude = std::numeric_limits<double>::quiet_NaN();
    else if (is_decimal_number(s))
        magnitude = text::detail::decimal_to_double(s);
    else
        throw ConversionError("not a number: " + std::string(text));
    return negative ? -magnitude : magnitude;
}

// Goes through the decimal digits so that from_chars does the rounding. An integer of 400 digits
// is out of range and throws, whereas the same digits given as a text reach decimal_number and
// become infinity.
double integer_to_double(const text::Integer& n) {
    const std::string digits = n.str();
    std::string_view s = digits;
    const bool negative = take_sign(s);
    double magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (error != std::errc()) throw ConversionError("integer beyond the range of a double");
    return negative ? -magnitude : magnitude;
}

}  // namespace

text::Integer truncated_integer(double d) {
    if (!std::isfinite(d)) throw ConversionError("not a finite number");
    // Works on the magnitude and restores the sign at the end, so -2.7 becomes 2 and then -2.
    const double whole = std::trunc(std::fabs(d));
    int exponent = 0;
    const double fraction = std::frexp(whole, &exponent);  // whole = fraction * 2^exponent
    text::Integer n;
    // `whole` is below 2^exponent, so up to 53 it fits an int64 directly.
    if (exponent <= 53) {
        n = static_cast<std::int64_t>(whole);
    } else {
        // A double has 53 significant bits, so scaling the fraction by 2^53 leaves a whole number
        // and loses nothing; the shift restores the rest. For 2^60 the fraction is 0.5 and the
        // exponent 61, which gives 2^52 shifted left by 8.
        n = static_cast<std::int64_t>(std::ldexp(fraction, 53));
        n <<= exponent - 53;
    }
    return d < 0 ? text::Integer(-n) : n;
}

text::Integer stock_integer(const text::Value& value) {
    if (const auto* n = value.get_if<text::Integer>()) return *n;
    if (const auto* d = value.get_if<double>()) return truncated_integer(*d);
    if (const auto* b = value.get_if<bool>()) return *b ? 1 : 0;
    if (const auto* s = value.get_if<std::string>()) return decimal_integer(*s);
    throw ConversionError(std::string("stock cannot be a ") + text::kind_name(value));
}

double price_number(const text::Value& value) {
    if (const auto* n = value.get_if<text::Integer>()) return integer_to_double(*n);
    if (const auto* d = value.get_if<double>()) return *d;
    if (const auto* b = value.get_if<bool>()) return *b ? 1.0 : 0.0;
    if (const auto* s = value.get_if<std::string>()) return decimal_number(*s);
    throw ConversionError(std::string("price cannot be a ") + text::kind_name(value));
}

// Every price passes through a double first, so the integer 20 and the text "20" both come out as
// "20.0".
std::string price_text(const text::Value& value) {
    return text::number_text(price_number(value));
}

}  // namespace storefront
