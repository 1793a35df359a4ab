/*
 * Writes a double as the shortest decimal text that reads back the same, in two sets of names for
 * NaN and the infinities. The public functions end in append_number, which deals with those
 * special values and hands the rest to append_finite. There std::to_chars finds the digits, and
 * the remaining work only places the point.
 */
#include "text/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace text {
namespace {

struct SpecialNames {
    std::string_view nan, infinity, negative_infinity;
};

constexpr SpecialNames short_names{"nan", "inf", "-inf"};
constexpr SpecialNames json_names{"NaN", "Infinity", "-Infinity"};

void append_finite(std::string& out, double d) {
    // The shortest round-trip digits in exponent form: "-d.ddde+XX" (at least two exponent digits).
    char buf[32];
    // The longest result has 24 characters, as in -1.7976931348623157e+308, so the buffer is large
    // enough.
    const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));

    const std::size_t e_pos = sci.find('e');
    int exponent = 0;
    // std::from_chars accepts a minus but no plus, so a plus is skipped.
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    const int point = exponent + 1;  // the value is 0.d1d2...dn times ten to the power `point`
    // 0.0001 has point -3 and stays positional, 0.00001 has -4 and does not; 1e+16 has 17 and
    // keeps its exponent.
    if (point <= -4 || point > 16) {
        out.append(sci);
        return;
    }

    std::string_view mantissa = sci.substr(0, e_pos);
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    // The shortest form of a double has at most 17 digits.
    char digits[20];
    std::size_t n = 0;
    for (char c : mantissa)
        if (c != '.') digits[n++] = c;
    const std::string_view all(digits, n);

    if (point <= 0) {
        out.append("0.");
        // 0.05 has the digit 5 and point -1, so one zero goes between.
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(all);
    } else if (static_cast<std::size_t>(point) < n) {
        // 1234.5 has the digits 12345 and point 4.
        out.append(all.substr(0, static_cast<std::size_t>(point)));
        out.push_back('.');
        out.append(all.substr(static_cast<std::size_t>(point)));
    } else {
        out.append(all);
        // 20 has the digit 2 and point 2, so one zero is added; zero itself has point 1 and gives
        // 0.0.
        out.append(static_cast<std::size_t>(point) - n, '0');
        out.append(".0");
    }
}

void append_number(std::string& out, double d, const SpecialNames& names) {
    // Special values must be caught here: their text has no 'e' for append_finite to find.
    if (std::isnan(d))
        out.append(names.nan);
    else if (std::isinf(d))
        out.append(d > 0 ? names.infinity : names.negative_infinity);
    else
        append_finite(out, d);
}

}  // namespace

void append_number_text(std::string& out, double d) { append_number(out, d, short_names); }
void append_json_number_text(std::string& out, double d) { append_number(out, d, json_names); }

std::string number_text(double d) {
    std::string out;
    append_number_text(out, d);
    return out;
}

std::string json_number_text(double d) {
    std::string out;
    append_json_number_text(out, d);
    return out;
}

}  // namespace text
