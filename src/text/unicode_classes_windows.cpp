// Unicode classes from the table (Windows, which has no ICU of the same Unicode version).
#include "text/unicode_classes.hpp"

namespace text::unicode {

int decimal_digit_value(char32_t c) { return table_decimal_digit_value(c); }
bool is_white_space(char32_t c) { return table_is_white_space(c); }

}  // namespace text::unicode
