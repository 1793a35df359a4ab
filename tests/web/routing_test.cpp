// Route matching on the raw path, group decoding, and the order of the checks before a handler.
#include "server_thread.hpp"
#include "support/client.hpp"

#include "web/request_handler.hpp"
#include "web/route_pattern.hpp"
#include "web/routes.hpp"
#include "web/url_text.hpp"

#include <gtest/gtest.h>

namespace {

// One pattern tried on one path. The groups are compared only when a match is expected, so cases
// without one leave them empty.
struct MatchCase {
    std::string pattern;
    std::string path;
    bool matches;
    std::vector<std::string> groups;
};

TEST(RoutePattern, MatchesWholePathWithWordAndAnyGroups) {
    // In the last case "(.*)" first takes everything, then gives back characters until a "b" with
    // a word character after it is found. That is the last "b", which leaves "xxbyy" and "_z"; a
    // shortest match would have given "xx" and "yyb_z".
    const MatchCase cases[] = {
        {"/itemids\\.json", "/itemids.json", true, {}},
        {"/itemids\\.json", "/itemids.json/", false, {}},
        {"/itemids\\.json", "/itemidsXjson", false, {}},
        {"/", "/", true, {}},
        {"/", "/x", false, {}},
        {"/site.ico", "/site-ico", true, {}},
        {"/site.ico", "/siteXico", true, {}},
        {"/item/(\\w+)/info\\.json", "/item/abc_1/info.json", true, {"abc_1"}},
        {"/item/(\\w+)/info\\.json", "/item/abc-1/info.json", false, {}},
        {"/item/(\\w+)/info\\.json", "/item//info.json", false, {}},
        {"/item/(\\w+)/desc", "/item/%E5%95%86/desc", false, {}},
        // Path bytes above 0x7F stand for Latin-1 characters: letters and numerals are word characters.
        {"/item/(\\w+)/desc", "/item/caf\xE9\xAA\xB2/desc", true, {"caf\xE9\xAA\xB2"}},
        {"/item/(\\w+)/desc", "/item/a\xD7" "b/desc", false, {}},  // multiplication sign
        {"/item/(\\w+)/desc", "/item/a\xB4/desc", false, {}},      // acute accent
        {"/item/(\\w+)/desc", "/item/\xE5\x95\x86/desc", false, {}},  // 0x95 is a control character
        {"/support/(\\w+)", "/support/a.b", false, {}},
        {"/support/(\\w+)/qa", "/support/0_template/qa", true, {"0_template"}},
        {"/item/(.*)", "/item/", true, {""}},
        {"/item/(.*)", "/item/a/../b%2F", true, {"a/../b%2F"}},
        {"/(.*)", "//x", true, {"/x"}},
        {"/(.*)", "*", false, {}},
        {"/a(.*)b(\\w+)", "/axxbyyb_z", true, {"xxbyy", "_z"}},  // greedy with backtracking
    };
    for (const auto& c : cases) {
        web::RoutePattern pattern(c.pattern);
        std::vector<std::string_view> groups;
        EXPECT_EQ(pattern.match(c.path, groups), c.matches) << c.pattern << " on " << c.path;
        if (c.matches) {
            // The groups are string views, so they are copied into strings to be compared with the
            // expected ones.
            EXPECT_EQ(std::vector<std::string>(groups.begin(), groups.end()), c.groups) << c.path;
        }
    }
}

TEST(RoutePattern, RefusesSyntaxItCannotMatch) {
    // The constructor itself throws, so a pattern of this kind fails when it is made and not when
    // a request comes. "\\w" is understood but "\\d" is not.
    for (std::string bad : {"/a+", "/(a|b)", "/[ab]", "/x?", "^/x", "/(\\d+)"})
        EXPECT_THROW(web::RoutePattern{bad}, std::invalid_argument) << bad;
}

TEST(PathGroup, IsPercentDecodedThenCheckedAsUtf8) {
    struct Case {
        std::string raw;
        std::optional<std::string> decoded;
    };
    // Escapes give raw bytes that must form UTF-8: "%C3" opens a two-byte sequence that never
    // ends, so there is no result. An unescaped byte is converted instead: 0xE9 becomes 0xC3 0xA9.
    const Case cases[] = {
        {"plain", "plain"},
        {"%E5%95%86", "\xE5\x95\x86"},
        {"a%2Fb", "a/b"},
        {"a+b%20c", "a+b c"},       // "+" stays
        {"%zz%4", "%zz%4"},         // not escapes
        {"%e5%95%86", "\xE5\x95\x86"},  // either case
        {"caf\xE9", "caf\xC3\xA9"},  // a raw byte is its Latin-1 character
        {"%FF", std::nullopt},
        {"%C3", std::nullopt},
        {"%ED%A0%80", std::nullopt},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(web::decode_path_group(c.raw), c.decoded) << c.raw;
}

// Reports which route was taken: its name goes into the X-Base header, which error answers carry
// too, and to the front of the body. The decoded groups follow, each after a "|", as in
// "desc|abc".
class Args : public web::RequestHandler {
public:
    explicit Args(std::string name) : name_(std::move(name)) {}
    void set_default_headers() override { set_header("X-Base", name_); }
    web::Task<> get(web::Args args) override {
        std::string body = name_;
        for (const auto& arg : args) body += "|" + arg;
        co_await finish(body);
    }

private:
    std::string name_;
};

// The lambda keeps its own copy of the name and builds a new handler on every call.
web::RequestFactory named(std::string name) {
    return [name] { return std::make_unique<Args>(name); };
}

class Routing : public ::testing::Test {
protected:
    static web::Routes routes() {
        web::Routes r;
        // Order matters, as the first match wins. "/item/abc-1/desc" fails here because "-" is no
        // word character, and the next entry takes it with the group "abc-1/desc". "/(.*)" has to
        // stay last, since it matches every path that begins with "/".
        r.add("/item/(\\w+)/desc", named("desc"));
        r.add("/item/(.*)", named("item"));
        r.add("/", named("home"));
        r.add("/(.*)", named("rest"));
        return r;
    }
    test::ServerThread server{routes()};
    std::uint16_t port = server.port();
};

TEST_F(Routing, FirstMatchingEntryTakesTheRequestWithDecodedGroups) {
    struct Case {
        std::string target;
        std::string body;
    };
    const Case cases[] = {
        {"/item/abc/desc", "desc|abc"},
        {"/item/abc/desc?x=1", "desc|abc"},  // the query plays no part
        {"/item/abc-1/desc", "item|abc-1/desc"},
        {"/item/%E5%95%86/desc", "item|\xE5\x95\x86/desc"},
        {"/item/caf\xE9/desc", "desc|caf\xC3\xA9"},
        {"/", "home"},
        {"/?q", "home"},
        {"/item", "rest|item"},
        {"/a%20b", "rest|a b"},
    };
    for (const auto& c : cases) {
        auto r = test::http_get(port, c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
}

TEST_F(Routing, GroupThatIsNotUtf8Gets400WithTheHandlerHeaders) {
    auto r = test::http_get(port, "/item/%FF");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "<html><title>400: Bad Request</title><body>400: Bad Request</body></html>");
    // The name in X-Base shows that the route was chosen and the default headers set before the
    // group was refused.
    EXPECT_EQ(r.header("X-Base"), "item");
}

TEST_F(Routing, UnknownMethodIsRefusedBeforeTheGroupsAreDecoded) {
    // The three answers together fix the order of the checks. An unknown method is refused first,
    // even with a bad group. POST is a known method, so the bad group is found next and gives 400.
    // Only with a good group does the handler's lack of POST give 405.
    EXPECT_EQ(test::http_request(port, "BREW", "/item/%FF").status, 405);
    EXPECT_EQ(test::http_request(port, "POST", "/item/%FF").status, 400);
    EXPECT_EQ(test::http_request(port, "POST", "/item/ok").status, 405);
}

TEST_F(Routing, TargetThatIsNotAPathGets404) {
    // Neither target begins with "/", so even the catch-all "/(.*)" does not match. The answer is
    // 404 and not the 405 that OPTIONS would otherwise get, and without a handler there is no
    // X-Base.
    for (std::string target : {"*", "http://127.0.0.1/"}) {
        auto r = test::http_request(port, "OPTIONS", target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_FALSE(r.header("X-Base").has_value());
    }
}

}  // namespace
