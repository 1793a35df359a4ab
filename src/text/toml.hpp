#pragma once
// TOML 1.0.0 reader: keys in file order, integers of any size, dates and times to the microsecond.

#include "text/value.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace text {

// A syntax or semantic error, with the 1-based line and column where it was found
// (what() reads like "duplicate key 'a' at line 3, column 1").
struct TomlError : std::runtime_error {
    TomlError(const std::string& what, int line, int column);
    int line;
    int column;
};

// The error of a document that begins with a byte-order mark (line 1, column 1).
struct TomlByteOrderMark : TomlError {
    TomlByteOrderMark() : TomlError("unexpected byte-order mark (U+FEFF)", 1, 1) {}
};

// Parses a whole document. The input is text in generalized UTF-8 form but must be strict UTF-8;
// CR LF is read as LF everywhere (also inside multi-line strings); a lone CR is an error; a leading
// U+FEFF is an error at line 1, column 1. Nesting deeper than an internal bound (at least 1000
// levels are accepted) is an error, never a stack overflow.
Table parse_toml(std::string_view document);

// The text form of a value as the store's configuration and agent greetings use it:
// strings as they are, integers in decimal, floats by number_text, booleans "True"/"False",
// dates and times as "YYYY-MM-DD HH:MM:SS[.ffffff][+HH:MM]", arrays and tables as a one-line
// rendering of their content.
std::string value_text(const Value& value);

}  // namespace text
