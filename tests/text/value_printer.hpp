#pragma once
// Lets test failures show a text::Value as its kind and text instead of raw bytes.

#include "text/toml.hpp"
#include "text/value.hpp"

#include <ostream>

namespace text {

inline void PrintTo(const Value& value, std::ostream* os) { *os << kind_name(value) << " " << value_text(value); }

}  // namespace text
