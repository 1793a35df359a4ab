#pragma once
// Unicode character classes the storefront's number forms need: decimal digits (general category
// Nd) and white space (the White_Space property). ICU answers on Linux; where ICU is not (Windows),
// the table of unicode_table.cpp does, which a Linux test holds against ICU for every code point.

namespace text::unicode {

// The value 0 to 9 of a decimal digit, or -1 for any other code point.
int decimal_digit_value(char32_t c);
bool is_white_space(char32_t c);

// The same answers from the table alone (built everywhere).
int table_decimal_digit_value(char32_t c);
bool table_is_white_space(char32_t c);

}  // namespace text::unicode
