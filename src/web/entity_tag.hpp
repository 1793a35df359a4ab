#pragma once
// The If-None-Match test shared by handler answers and static files.

#include <string_view>

namespace web {

// Whether an If-None-Match header value matches `etag` (a quoted tag): its first entity tag is
// "*", or one of its entity tags equals `etag`, a leading "W/" being ignored on both sides.
bool if_none_match_matches(std::string_view header, std::string_view etag);

}  // namespace web
