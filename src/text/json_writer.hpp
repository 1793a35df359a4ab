#pragma once
// The JSON writer behind write_json, write_json_ascii and value_text.

#include "text/value.hpp"

#include <string>

namespace text::detail {

struct JsonStyle {
    bool ascii = false;              // non-ASCII as \u escapes and "</" as "<\/"
    bool date_times_as_text = false; // date and time values as strings of their text form
                                     // instead of failing
};

// Appends the JSON text of `value` to `out`; throws JsonError for what the style cannot write.
void append_json(std::string& out, const Value& value, JsonStyle style);

}  // namespace text::detail
