#include "text/json_writer.hpp"
#include "text/number_text.hpp"
#include "text/toml.hpp"

namespace text {

std::string value_text(const Value& value) {
    std::string out;
    if (const auto* s = value.get_if<std::string>())
        out = *s;
    else if (const auto* b = value.get_if<bool>())
        out = *b ? "True" : "False";
    else if (const auto* d = value.get_if<double>())
        append_number_text(out, *d);
    else if (value.is_date_time())
        detail::append_date_time_text(out, value);
    else  // integers, and arrays and tables as one line of JSON-like text
        detail::append_json(out, value, {.date_times_as_text = true});
    return out;
}

}  // namespace text
