#pragma once
// The If-None-Match test shared by handler answers and static files.

#include "web/http_types.hpp"

#include <string_view>

namespace web {

// Reads an If-None-Match list that may come in several field lines: HTTP reads repeated lines as
// one list, as if they were joined with commas. It matches `etag` (a quoted tag) when its first
// entity tag is "*", or one of its entity tags equals `etag`, a leading "W/" being ignored on both
// sides.
class IfNoneMatch {
public:
    explicit IfNoneMatch(std::string_view etag) : etag_(etag) {}

    // Reads the value of the next field line.
    void read(std::string_view line);
    bool matched() const { return matched_; }

private:
    std::string_view etag_;
    bool first_ = true;
    bool matched_ = false;
};

namespace detail {

// Whether the If-None-Match lines of `request` match `etag`; false when it has none.
bool if_none_match_matches(const HttpRequest& request, std::string_view etag);

}  // namespace detail

}  // namespace web
