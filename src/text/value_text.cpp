/*
 * Turns a value into plain text by its kind, with one helper for the date and time kinds that
 * builds them from zero-padded two-digit groups. Everything is appended to a string the caller
 * owns, so date, time and offset join without temporaries, as in 2024-05-01 09:05:03+02:00.
 */
#include "text/date_time_text.hpp"
#include "text/json_writer.hpp"
#include "text/number_text.hpp"
#include "text/toml.hpp"

namespace text {
namespace detail {
namespace {

void append_two_digits(std::string& out, int n) {
    out.push_back(static_cast<char>('0' + n / 10 % 10));
    out.push_back(static_cast<char>('0' + n % 10));
}

void append_date(std::string& out, const LocalDate& d) {
    // The year goes out as two pairs, 2024 as 20 and 24, so a year below 1000 is padded to four
    // digits.
    append_two_digits(out, d.year / 100);
    append_two_digits(out, d.year % 100);
    out.push_back('-');
    append_two_digits(out, d.month);
    out.push_back('-');
    append_two_digits(out, d.day);
}

void append_time(std::string& out, const LocalTime& t) {
    append_two_digits(out, t.hour);
    out.push_back(':');
    append_two_digits(out, t.minute);
    out.push_back(':');
    append_two_digits(out, t.second);
    if (t.microsecond != 0) {
        char buf[8];
        const int micro = t.microsecond;
        buf[0] = '.';
        // Starting at 100000 keeps leading zeros: 45000 microseconds become .045000, with trailing
        // zeros kept too.
        for (int k = 0, div = 100000; k < 6; ++k, div /= 10) buf[1 + k] = static_cast<char>('0' + micro / div % 10);
        out.append(buf, 7);
    }
}

void append_offset(std::string& out, int minutes) {
    // The sign is written before the value is made positive, so that -90 gives -01:30 from
    // positive digits.
    out.push_back(minutes < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    append_two_digits(out, minutes / 60);
    out.push_back(':');
    append_two_digits(out, minutes % 60);
}

}  // namespace

void append_date_time_text(std::string& out, const Value& value) {
    if (const auto* d = value.get_if<OffsetDateTime>()) {
        append_date(out, d->date);
        out.push_back(' ');
        append_time(out, d->time);
        append_offset(out, d->offset_minutes);
    } else if (const auto* d = value.get_if<LocalDateTime>()) {
        append_date(out, d->date);
        out.push_back(' ');
        append_time(out, d->time);
    } else if (const auto* d = value.get_if<LocalDate>()) {
        append_date(out, *d);
    } else {
        // For a value of any other kind std::get throws std::bad_variant_access; value_text checks
        // is_date_time first.
        append_time(out, std::get<LocalTime>(value.variant()));
    }
}

}  // namespace detail

// A string comes back as it is, without quotes, and null takes the JSON branch along with the
// integers.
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
