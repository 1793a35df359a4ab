#pragma once
// HTTP dates: IMF-fixdate output, and the three date forms that clients send.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// Appends `time` as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
void append_http_date(std::string& out, std::chrono::sys_seconds time);

// The current time as an IMF-fixdate; formatted at most once per second.
std::string_view current_http_date();

// Reads an HTTP date: IMF-fixdate, the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT")
// or the asctime form ("Sun Nov  6 08:49:37 1994"). A date without zone counts as UTC; a zone may
// also be UT, UTC, Z or a numeric offset such as +0100. Returns nullopt for anything else.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace web
