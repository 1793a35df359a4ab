#pragma once
// The If-None-Match test shared by handler answers and static files.

#include "web/http_types.hpp"

#include <string_view>

namespace web {

namespace detail {

// Whether the If-None-Match lines of `request` match `etag` (a quoted tag); false when it has
// none. HTTP reads repeated lines as one list, as if they were joined with commas. The list
// matches when its first entity tag is "*", or one of its entity tags equals `etag`, a leading
// "W/" being ignored on both sides.
bool if_none_match_matches(const HttpRequest& request, std::string_view etag);

}  // namespace detail

}  // namespace web
