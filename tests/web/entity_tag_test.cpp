// The If-None-Match list: what matches a tag, for handler answers and static files alike (their
// tests keep one case each for the route).
#include "web/entity_tag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IfNoneMatch, MatchesByTheListRules) {
    const std::string tag = "\"abc\"";
    struct Case {
        std::vector<std::string> lines;  // one If-None-Match line each
        bool matches;
    } cases[] = {
        {{}, false},
        {{tag}, true},
        {{"W/" + tag}, true},
        {{"\"other\", " + tag}, true},
        {{"\"other\",W/" + tag + " , \"third\""}, true},
        {{"*"}, true},
        {{"\"other\""}, false},
        {{"\"ABC\""}, false},                 // compared as written
        {{"abc"}, false},                     // not quoted: no tag at all
        {{"\"other\", *"}, false},            // "*" counts only first in the list
        {{"\"other\"", tag}, true},           // several lines are one list
        {{"\"stale\", \"older\"", "W/" + tag}, true},
        {{"*", "\"other\""}, true},
        {{"\"other\"", "*"}, false},
        {{"\"other\"", "\"older\""}, false},
        {{""}, false},
    };
    for (const Case& c : cases) {
        web::detail::HttpRequest request;
        std::string shown;
        for (const std::string& line : c.lines) {
            request.insert("If-None-Match", line);
            shown += "[" + line + "]";
        }
        EXPECT_EQ(web::detail::if_none_match_matches(request, tag), c.matches) << shown;
    }
}

}  // namespace
