/*
 * Normalises a seller's number text to ASCII in three steps: trim white space, map digits, then
 * drop underscores. It does not decide whether the result is a number; the callers in the item
 * value conversions do that.
 */
#include "storefront/number_forms.hpp"

#include "text/unicode_classes.hpp"
#include "text/utf8.hpp"

#include <vector>

namespace storefront {

namespace {

// `bytes` points into the text being read, which must outlive the list.
struct CodePoint {
    char32_t value;
    std::string_view bytes;
};

std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> points;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        std::size_t n = text::utf8::sequence_length(p, end, true);
        if (n == 0) n = 1;  // a stray byte is kept as itself and refused by the grammar
        points.push_back({text::utf8::decode(p, n), std::string_view(p, n)});
        p += n;
    }
    return points;
}

bool is_white_space(char32_t c) {
    return text::unicode::is_white_space(c);
}

// The value of a Unicode decimal digit (general category Nd), or -1.
int decimal_digit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c < 0x80) return -1;
    return text::unicode::decimal_digit_value(c);
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// "１_000" with a full-width one gives "1000". A blank text gives an empty string, not nullopt, and
// is left to the caller to refuse.
std::optional<std::string> ascii_number_form(std::string_view text) {
    const std::vector<CodePoint> points = code_points(text);
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && is_white_space(points[first].value)) ++first;
    while (last > first && is_white_space(points[last - 1].value)) --last;

    std::string mapped;
    // Digits are mapped before underscores are judged, so an underscore between two non-ASCII
    // digits is accepted too.
    for (std::size_t i = first; i < last; ++i) {
        const int digit = decimal_digit(points[i].value);
        if (digit >= 0)
            mapped += static_cast<char>('0' + digit);
        else
            mapped += points[i].bytes;
    }

    std::string form;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        if (mapped[i] != '_') {
            form += mapped[i];
            continue;
        }
        // The neighbours are looked up in `mapped`, where underscores still stand, so "1__0" is
        // refused: the first underscore is followed by another one. The bounds tests refuse one at
        // either end.
        const bool between_digits = i > 0 && is_ascii_digit(mapped[i - 1]) && i + 1 < mapped.size() &&
                                    is_ascii_digit(mapped[i + 1]);
        if (!between_digits) return std::nullopt;
    }
    return form;
}

}  // namespace storefront
