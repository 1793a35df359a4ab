// Unicode classes from ICU (Linux).
#include "text/unicode_classes.hpp"

#include <unicode/uchar.h>

namespace text::unicode {

int decimal_digit_value(char32_t c) {
    // The category is tested first, so a character with a numeric value outside Nd gives -1 before
    // ICU's digit lookup.
    if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(static_cast<UChar32>(c));
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace text::unicode
