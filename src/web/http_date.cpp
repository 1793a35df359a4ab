/*
 * Writes times as English GMT text, keeps the text of the current second per thread, and reads the
 * date forms that clients send. The parser splits the text into words, drops a leading weekday and
 * picks the form by the first word left: letters mean asctime, a dash means RFC 850, anything else
 * a date that starts with the day. Each form ends in make_time, which checks the calendar day and
 * applies the zone. Names are compared in ASCII, so the locale plays no part.
 */
#include "web/http_date.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace web {
namespace {

using namespace std::chrono;

// Starts at Sunday because weekday::c_encoding() counts from Sunday as 0.
constexpr std::array<std::string_view, 7> weekday_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Needs a value below 100: 7 gives "07", but 100 would give a character that is not a digit.
void append_two_digits(std::string& out, unsigned value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Takes digits only. from_chars would accept a minus sign and stop quietly at a letter, so "-5"
// and "12x" are refused here; a value too large for int is refused as well.
std::optional<int> number(std::string_view text) {
    int value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text[0] == '-') return std::nullopt;
    return value;
}

std::optional<unsigned> month_number(std::string_view name) {
    for (unsigned i = 0; i < month_names.size(); ++i)
        if (equal_ignoring_case(name, month_names[i])) return i + 1;
    // Full month names are tolerated as well ("November").
    if (name.size() > 3)
        for (unsigned i = 0; i < month_names.size(); ++i)
            if (equal_ignoring_case(name.substr(0, 3), month_names[i])) return i + 1;
    return std::nullopt;
}

bool is_letters(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// "HH:MM:SS" as seconds of the day.
std::optional<seconds> time_of_day(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    auto h = number(text.substr(0, 2)), m = number(text.substr(3, 2)), s = number(text.substr(6, 2));
    // Second 60 is let through for leap seconds; it simply carries over, so 23:59:60 becomes
    // 00:00:00 of the next day.
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    return hours(*h) + minutes(*m) + seconds(*s);
}

// The offset of a zone from UTC, or nullopt when the zone is not understood.
std::optional<seconds> zone_offset(std::string_view zone) {
    if (zone.empty() || equal_ignoring_case(zone, "GMT") || equal_ignoring_case(zone, "UT") ||
        equal_ignoring_case(zone, "UTC") || equal_ignoring_case(zone, "Z"))
        return seconds(0);
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        auto hh = number(zone.substr(1, 2)), mm = number(zone.substr(3, 2));
        if (!hh || !mm || *mm > 59) return std::nullopt;
        // "+0130" gives 3600 + 1800 = 5400 seconds.
        seconds offset = hours(*hh) + minutes(*mm);
        return zone[0] == '-' ? -offset : offset;
    }
    return std::nullopt;
}

std::optional<sys_seconds> make_time(int y, unsigned mon, int d, seconds day_time, std::string_view zone) {
    // Checked before the conversion below, as chrono's day need not keep values above 255.
    if (d < 1 || d > 31) return std::nullopt;
    year_month_day date{year(y), month(mon), day(static_cast<unsigned>(d))};
    // Refuses days that the month lacks, such as 31 Apr or 29 Feb 1995.
    if (!date.ok()) return std::nullopt;
    auto offset = zone_offset(zone);
    if (!offset) return std::nullopt;
    // The text gives local time, so the offset is taken away: 10:00 +0100 is 09:00 UTC.
    return sys_days(date) + day_time - *offset;
}

}  // namespace

void append_http_date(std::string& out, sys_seconds time) {
    // floor, not a truncating cast, keeps times before 1970 on the right day: one second before
    // the epoch is 23:59:59 on 31 Dec 1969.
    const sys_days date_days = floor<days>(time);
    const year_month_day date(date_days);
    const hh_mm_ss clock(time - date_days);
    out += weekday_names[weekday(date_days).c_encoding()];
    out += ", ";
    append_two_digits(out, static_cast<unsigned>(date.day()));
    out += ' ';
    out += month_names[static_cast<unsigned>(date.month()) - 1];
    out += ' ';
    out += std::to_string(static_cast<int>(date.year()));
    out += ' ';
    append_two_digits(out, static_cast<unsigned>(clock.hours().count()));
    out += ':';
    append_two_digits(out, static_cast<unsigned>(clock.minutes().count()));
    out += ':';
    append_two_digits(out, static_cast<unsigned>(clock.seconds().count()));
    out += " GMT";
}

// The view points into this thread's buffer, which a later call on the same thread overwrites once
// the second has changed. Copy the text to keep it longer.
std::string_view current_http_date() {
    // Per thread, as tests run servers on threads of their own; and plain bytes, as MinGW frees a
    // thread's storage before it runs the destructors of the objects there.
    thread_local sys_seconds formatted_for{};
    thread_local std::array<char, 40> text;
    thread_local std::size_t length = 0;
    const auto now = floor<seconds>(system_clock::now());
    // The zero length marks a buffer that was not filled yet, whatever the clock says.
    if (now != formatted_for || length == 0) {
        std::string fresh;
        append_http_date(fresh, now);
        length = std::min(fresh.size(), text.size());
        std::copy_n(fresh.data(), length, text.data());
        formatted_for = now;
    }
    return {text.data(), length};
}

// "Sun, 06 Nov 1994 08:49:37 GMT" gives six words, five once the weekday is gone. A run of
// separators counts as one, so the double space in asctime's "Nov  6" does no harm.
std::optional<sys_seconds> parse_http_date(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '\t') ++i;
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    // A leading weekday name plays no part.
    if (!parts.empty() && is_letters(parts[0]) && !month_number(parts[0]).has_value()) parts.erase(parts.begin());
    // The RFC 850 branch reads parts[0] and parts[1] with no further check for a minimum; the
    // other branches ask for four or five words themselves.
    if (parts.size() < 2) return std::nullopt;

    // asctime: "Nov 6 08:49:37 1994"
    if (is_letters(parts[0])) {
        if (parts.size() != 4 && parts.size() != 5) return std::nullopt;
        auto mon = month_number(parts[0]);
        auto d = number(parts[1]);
        auto t = time_of_day(parts[2]);
        auto y = number(parts[3]);
        if (!mon || !d || !t || !y) return std::nullopt;
        // A fifth word is the zone; without one, the empty view makes zone_offset answer UTC.
        return make_time(*y, *mon, *d, *t, parts.size() == 5 ? parts[4] : std::string_view());
    }

    // RFC 850: "06-Nov-94 08:49:37 GMT"
    if (parts[0].find('-') != std::string_view::npos) {
        std::string_view first = parts[0];
        // In "06-Nov-94" the dashes are at 2 and 6, which leaves "06", "Nov" and "94".
        auto dash1 = first.find('-'), dash2 = first.find('-', dash1 + 1);
        if (dash2 == std::string_view::npos || parts.size() > 3) return std::nullopt;
        auto d = number(first.substr(0, dash1));
        auto mon = month_number(first.substr(dash1 + 1, dash2 - dash1 - 1));
        auto y = number(first.substr(dash2 + 1));
        auto t = time_of_day(parts[1]);
        if (!d || !mon || !y || !t) return std::nullopt;
        int full_year = *y;
        // Years of one or two digits fall in 1969 to 2068: 94 becomes 1994, 68 becomes 2068.
        // Longer ones are taken as written.
        if (first.size() - dash2 - 1 <= 2) full_year += full_year > 68 ? 1900 : 2000;
        return make_time(full_year, *mon, *d, *t, parts.size() == 3 ? parts[2] : std::string_view());
    }

    // IMF-fixdate: "06 Nov 1994 08:49:37 GMT"
    if (parts.size() != 4 && parts.size() != 5) return std::nullopt;
    auto d = number(parts[0]);
    auto mon = month_number(parts[1]);
    auto y = number(parts[2]);
    auto t = time_of_day(parts[3]);
    if (!d || !mon || !y || !t) return std::nullopt;
    int full_year = *y;
    // The same two-digit rule as in the RFC 850 branch.
    if (parts[2].size() <= 2) full_year += full_year > 68 ? 1900 : 2000;
    return make_time(full_year, *mon, *d, *t, parts.size() == 5 ? parts[4] : std::string_view());
}

}  // namespace web
