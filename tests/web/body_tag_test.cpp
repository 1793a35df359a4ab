/*
 * Checks that BodyTags answers with the body's SHA-1 in hex between double quotes, for small
 * bodies asked for repeatedly and for a large one changed in place.
 */
#include "web/body_tag.hpp"

#include "text/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string expected_tag(const std::string& body) { return '"' + text::sha1_hex(body) + '"'; }

TEST(BodyTag, RememberedBodiesNeverLendTheirTagToOtherBytes) {
    web::detail::BodyTags tags;
    // Bodies of one size that share the bytes the slot choice looks at, answered in turn.
    const std::string bodies[] = {"{\"a\": 1, \"b\": 2}", "{\"a\": 1, \"b\": 3}", "{\"a\": 9, \"b\": 2}", ""};
    for (int round = 0; round < 3; ++round) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(body);
            EXPECT_EQ(tags.tag(body), expected_tag(body));
        }
    }
}

TEST(BodyTag, LargeBodiesAreDigestedEachTime) {
    web::detail::BodyTags tags;
    std::string body(100 * 1024, 'x');
    EXPECT_EQ(tags.tag(body), expected_tag(body));
    // Size, ends and buffer stay the same, so a tag kept from the first call would fail here.
    body[50 * 1024] = 'y';
    EXPECT_EQ(tags.tag(body), expected_tag(body));
}

}  // namespace
