#pragma once

#include <string>

namespace text {

// The shortest decimal text that reads back as `d`: positional with at least one digit after the
// point for 1e-4 <= |d| < 1e16 and zero ("20.0", "0.0001", "-0.0"), otherwise exponent form
// ("1e+16", "1e-05", "1.5e-07"); "inf", "-inf" and "nan" for the special values.
std::string number_text(double d);

// The same digits and layout, with the JSON writer's names for the special values:
// "NaN", "Infinity" and "-Infinity".
std::string json_number_text(double d);

// Append the same texts to `out`, for writers that build a larger text.
void append_number_text(std::string& out, double d);
void append_json_number_text(std::string& out, double d);

}  // namespace text
