#pragma once

#include "text/value.hpp"

#include <string>

namespace text::detail {

// Appends the text form of a date or time value: "1979-05-27 07:32:00+00:00", with ".ffffff" after
// the seconds only when the fraction is not zero; `value` must hold one of the four kinds.
void append_date_time_text(std::string& out, const Value& value);

}  // namespace text::detail
