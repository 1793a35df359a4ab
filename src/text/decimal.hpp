#pragma once
// Decimal number texts to doubles, shared by the JSON and TOML readers.

#include <string_view>

namespace text::detail {

// The correctly rounded double of `text`, a checked decimal number of the form
// -?digits[.digits][(e|E)[+-]digits] (no underscores, no '+' in front). A magnitude beyond the
// double range gives infinity and one below the smallest denormal gives zero, with the sign kept.
double decimal_to_double(std::string_view text);

}  // namespace text::detail
