#pragma once
// Conversions of the item table's stock ("库存") and price ("价格") values.

#include "text/value.hpp"

#include <stdexcept>
#include <string>

namespace storefront {

// A value that cannot be converted.
struct ConversionError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The integer whose value a finite double has after truncation toward zero, exactly
// (1e300 gives all 301 digits). Throws ConversionError for infinities and NaN.
text::Integer truncated_integer(double d);

// The stock as an integer: integers as they are, floats truncated toward zero, booleans 1 and 0,
// texts holding a decimal integer. Throws ConversionError for anything else.
text::Integer stock_integer(const text::Value& value);

// The price as a double: integers to the nearest double (ties to even; beyond the double range
// fails), floats as they are, booleans 1 and 0, texts holding a decimal number or inf, infinity or
// nan (correctly rounded; overflow gives infinity). Throws ConversionError for anything else.
double price_number(const text::Value& value);

// The price as the shortest text that reads back as its double ("20.0", "19.9", "1e+16").
std::string price_text(const text::Value& value);

}  // namespace storefront
