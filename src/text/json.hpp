#pragma once
// The JSON reader and writer of the store server.

#include "text/value.hpp"

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace text {

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes `value` as one line: ", " between members and elements, ": " after keys, keys in table
// order; in strings only '"', '\\', \b \f \n \r \t and other characters below U+0020 (\u00xx) are
// escaped; integers with all digits; doubles by number_text (NaN, Infinity, -Infinity for the
// non-finite ones). Date and time values throw JsonError. Lone surrogates are copied through in
// generalized UTF-8 (encoding the result for output is where they fail).
std::string write_json(const Value& value);

// The same, except that every non-ASCII character is written as \u escapes (a surrogate pair for
// characters above U+FFFF, a lone surrogate as its own escape) and every "</" as "<\/".
std::string write_json_ascii(const Value& value);

// Reads one JSON value from text (generalized UTF-8 accepted as input): white space around it only;
// a leading U+FEFF is an error; NaN, Infinity and -Infinity are numbers; integers exact up to 4300
// digits (more is an error); numbers with fraction or exponent are correctly rounded doubles
// (overflow gives infinity); every escape including lone surrogates; raw control characters in
// strings are errors; a repeated member name keeps the last value (in the first one's place).
// Nesting deeper than `limits.nesting` levels of arrays and objects, or more than `limits.values`
// values in all, is an error.
struct JsonLimits {
    int nesting = 1000;
    std::size_t values = std::numeric_limits<std::size_t>::max();
};
Value read_json(std::string_view text, JsonLimits limits = {});

// Reads a JSON value from bytes whose encoding is told by the rule of RFC 4627: a UTF-32, UTF-16
// or UTF-8 byte-order mark (skipped), else the pattern of zero bytes among the first four bytes,
// else UTF-8. Invalid encodings throw JsonError.
Value read_json_bytes(std::string_view bytes, JsonLimits limits = {});

}  // namespace text
