// The form body check: which multipart bodies can be read, the boundary's length limit, and
// bodies full of near misses.
#include "web/form_body.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The boundary goes into the header value exactly as given, so a caller that wants the quoted
// spelling passes the quotes along with it.
std::string multipart_type(const std::string& boundary) { return "multipart/form-data; boundary=" + boundary; }

// Ends with the CRLF that must stand before the next delimiter, so parts can be joined directly.
// The closing "--boundary--" is left to the caller, which lets a case leave it out.
std::string part(const std::string& boundary, const std::string& name, const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + content + "\r\n";
}

TEST(FormBody, MultipartBodiesReadableOrNot) {
    const std::string b = "xyz";
    struct Case {
        std::string body;
        bool readable;
    };
    // In the case with "preamble" glued to the part, the first "--xyz" does not start a line. Only
    // the closing delimiter counts, so the body has no parts and is readable.
    const Case cases[] = {
        {part(b, "a", "1") + "--xyz--\r\n", true},
        {part(b, "a", "1") + part(b, "b", "2") + "--xyz--", true},
        {"--xyz--", true},                                                  // no parts at all
        {"preamble\r\n" + part(b, "a", "1") + "--xyz--\r\nepilogue", true},
        {part(b, "a", "x--xyz y\r\n--xy") + "--xyz--", true},            // near misses inside a part
        {part(b, "a", "1") + "--xyz--\r\n--xyz\r\nnot a part\r\n", true},  // after the close: epilogue
        {part(b, "a", "1"), false},                                         // never closed
        {"preamble" + part(b, "a", "1") + "--xyz--", true},                 // all of it preamble
        {"preamble--xyz--", false},                                         // delimiter not on a line
        {"--xyz\r\nno header end\r\n--xyz--\r\n", false},
        {"--xyz\r\nContent-Disposition: form-data\r\n\r\n1\r\n--xyz--", false},  // no name
        {"--xyz\r\nX: y\r\n\r\n1\r\n--xyz--", false},                             // no disposition
        {"no delimiter at all", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::form_body_readable(multipart_type(b), std::nullopt, c.body), c.readable) << c.body;
}

TEST(FormBody, BoundaryOfMoreThanSeventyCharactersMakesTheBodyUnreadable) {
    // 70 is the limit, with 69 and 71 on either side of it. The boundary is itself made of dashes:
    // for length 1 the delimiter is "---" and the close is "-----".
    for (std::size_t length : {1, 69, 70, 71, 60000}) {
        const std::string boundary(length, '-');
        const std::string body = part(boundary, "a", "1") + "--" + boundary + "--\r\n";
        EXPECT_EQ(web::form_body_readable(multipart_type(boundary), std::nullopt, body), length <= 70) << length;
        // The quotes must not count towards the limit: 70 characters in quotes are 72 in the
        // header, yet still readable.
        EXPECT_EQ(web::form_body_readable(multipart_type("\"" + boundary + "\""), std::nullopt, body), length <= 70)
            << length;
    }
}

TEST(FormBody, NearMissesAreNotTakenForDelimiters) {
    // Runs of dashes one short of a delimiter of the 70-dash boundary, over and over.
    const std::string boundary(70, '-');
    std::string near_misses = part(boundary, "a", "");
    // Drops the CRLF after the empty content, because each round of the loop brings its own.
    near_misses.resize(near_misses.size() - 2);
    // The delimiter is 2 + 70 = 72 dashes. Each line matches 71 of them before the "x" breaks it
    // off.
    for (int i = 0; i < 100000; ++i) near_misses += "\r\n" + std::string(71, '-') + "x";
    EXPECT_FALSE(web::form_body_readable(multipart_type(boundary), std::nullopt, near_misses));
    // The same bytes plus a real close are readable, so the near misses were taken as content.
    EXPECT_TRUE(web::form_body_readable(multipart_type(boundary), std::nullopt,
                                        near_misses + "\r\n--" + boundary + "--"));
}

TEST(FormBody, OnlyFormTypesAreCheckedAndEncodedFormsAreUnreadable) {
    EXPECT_TRUE(web::form_body_readable("application/json", std::nullopt, "{not json"));
    // A urlencoded body is not checked for bad escapes; only a Content-Encoding other than
    // identity makes it unreadable.
    EXPECT_TRUE(web::form_body_readable("application/x-www-form-urlencoded", std::nullopt, "a=%zz"));
    EXPECT_FALSE(web::form_body_readable("application/x-www-form-urlencoded", "gzip", "a=1"));
    EXPECT_TRUE(web::form_body_readable("application/x-www-form-urlencoded", " identity ", "a=1"));
    EXPECT_FALSE(web::form_body_readable("multipart/form-data", std::nullopt, "--x--"));
}

}  // namespace
