/*
 * Sends HTTP requests to a running test server and checks the storefront's answers: bodies,
 * headers, entity tags, error pages and the page views written to the log. The fixture writes one
 * item and starts a server on the same project; tests then change files, or the server's state
 * through on_loop, between requests. Views are logged after the answer has gone out, so tests wait
 * for a record before they read the log. StorefrontItemList sets up a project of its own.
 */
#include "core/builtin_texts.hpp"
#include "support/client.hpp"
#include "support/test_store.hpp"
#include "text/digest.hpp"
#include "text/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::http_get;
using test::http_request;

// Differs from html_type only in the case of the charset. Headers are compared exactly, so the two
// cannot be swapped.
constexpr const char* default_type = "text/html; charset=UTF-8";
constexpr const char* html_type = "text/html; charset=utf-8";
constexpr const char* text_type = "text/plain; charset=utf-8";
// The complete plain page. The page for an item with a broken file carries an extra paragraph and
// so does not equal it.
constexpr const char* error_500 =
    "<html><title>500: Internal Server Error</title><body>500: Internal Server Error</body></html>";
constexpr const char* error_405 =
    "<html><title>405: Method Not Allowed</title><body>405: Method Not Allowed</body></html>";

constexpr const char* phone_item = "\"名称\" = \"手机\"\n\"库存\" = 10\n\"价格\" = 20\n";
constexpr const char* phone_json = R"({"名称": "手机", "库存": 10, "价格": "20.0", "id": "a1", "自动回复": []})";

// The expected entity tag is the SHA-1 of the body in quotes, worked out here from the expected
// text. Equal bodies therefore have equal tags, whichever route sends them.
std::string tag_of(const std::string& body) {
    return "\"" + text::sha1_hex(body) + "\"";
}

class StorefrontRoutes : public ::testing::Test {
protected:
    StorefrontRoutes() {
        project_.write_item("a1", phone_item);
        // Held by pointer so that the server starts here, once the item file exists, and not
        // together with the other members.
        server_ = std::make_unique<test::TestServer>(project_);
    }

    std::uint16_t port() const { return server_->port(); }

    // Waits until today's log holds `text` (a record is written after its page went out).
    bool log_gets(const std::string& text) {
        // Tries 300 times, 10 ms apart, so a missing record fails after about three seconds while
        // a present one returns at once.
        for (int i = 0; i < 300; ++i) {
            if (project_.log_text().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    test::TestProject project_;
    // Declared after project_ and so destroyed before it: the project outlasts the server that
    // works on it.
    std::unique_ptr<test::TestServer> server_;
};

TEST_F(StorefrontRoutes, EachRouteAnswersWithItsBodyAndHeaders) {
    struct Case {
        std::string target;
        std::string content_type;
        std::string body;
    };
    // The contact picture does not depend on the item, so an unknown id gets the same bytes. Both
    // spellings of the site icon give one picture, sent as image/jpeg in spite of the .ico ending.
    const Case cases[] = {
        {"/itemids.json", default_type,
         R"({"ids": ["a1"], "title": ")" + std::string(test::sample::store_name) + R"(", "page_desc": ")" +
             std::string(test::sample::page_desc) + R"("})"},
        {"/item/a1/info.json", default_type, phone_json},
        {"/", html_type, std::string(test::sample::home_html)},
        {"/item/a1/desc", html_type, std::string(test::sample::item_desc_html)},
        {"/skelvo/readme", html_type, core::make_readme_text()},
        {"/skelvo/license.txt", text_type, core::make_license_text()},
        {"/bottom_text", default_type, std::string(test::sample::bottom_text)},
        {"/item/a1/contact_qr_code.jpg", "image/jpeg", std::string(test::sample::qr_code_bytes)},
        {"/item/nosuch/contact_qr_code.jpg", "image/jpeg", std::string(test::sample::qr_code_bytes)},
        {"/site.ico", "image/jpeg", std::string(test::sample::site_ico_bytes)},
        {"/site_ico", "image/jpeg", std::string(test::sample::site_ico_bytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto first = http_get(port(), c.target);
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(first.body, c.body);
        EXPECT_EQ(first.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(first.header("Content-Type"), c.content_type);
        EXPECT_EQ(first.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(first.header("Etag"), tag_of(c.body));
        EXPECT_TRUE(first.header("Server").has_value());
        EXPECT_TRUE(first.header("Date").has_value());

        // All three forms must match: the tag itself, its weak form and the star, which stands for
        // whatever tag the page has.
        for (const std::string& tag : {tag_of(c.body), "W/" + tag_of(c.body), std::string("*")}) {
            const auto again = http_get(port(), c.target, {{"If-None-Match", tag}});
            EXPECT_EQ(again.status, 304) << tag;
            EXPECT_EQ(again.body, "");
            // A 304 has no body, so the headers that describe one are dropped, while the header
            // for other origins stays.
            EXPECT_FALSE(again.header("Content-Type").has_value());
            EXPECT_FALSE(again.header("Content-Length").has_value());
            EXPECT_EQ(again.header("Access-Control-Allow-Origin"), "*");
        }
        // Guards against a server that answers 304 to whatever tag it is sent.
        const auto other_tag = http_get(port(), c.target, {{"If-None-Match", "\"other\""}});
        EXPECT_EQ(other_tag.status, 200);
        EXPECT_EQ(other_tag.body, c.body);
    }
}

TEST_F(StorefrontRoutes, OtherMethodsAreRefusedWithTheBaseHeaders) {
    struct Case {
        std::string method, target, content_type;
    };
    // The type on a refusal is the one the route starts with. /site.ico shows this: it reports the
    // default type here, although a GET of it answers image/jpeg.
    const Case cases[] = {
        {"POST", "/", html_type},
        {"HEAD", "/", html_type},
        {"PUT", "/skelvo/license.txt", text_type},
        {"OPTIONS", "/itemids.json", default_type},
        {"DELETE", "/item/a1/info.json", default_type},
        {"PATCH", "/site.ico", default_type},
        {"TRACE", "/bottom_text", default_type},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto answer = http_request(port(), c.method, c.target);
        EXPECT_EQ(answer.status, 405);
        // An answer to HEAD has no body, so only its status and headers can be checked.
        EXPECT_EQ(answer.body, c.method == "HEAD" ? "" : error_405);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(answer.header("Content-Type"), c.content_type);
        EXPECT_FALSE(answer.header("Etag").has_value());
    }
}

TEST_F(StorefrontRoutes, ItemListNamesEveryEntryInListingOrder) {
    project_.write_item("b2", phone_item);
    // Neither this file nor the folder below holds an item file, yet both must be listed: the ids
    // are the names found in the folder, unchecked.
    project_.write(u8"商店配置/商品列表/note.txt", "note");
    std::filesystem::create_directories(project_.store_dir() / u8"商品列表" / u8"空 文件夹");
    const auto answer = http_get(port(), "/itemids.json");
    // Every entry once, files and folders alike, in whatever order the system lists them.
    const auto ids_end = answer.body.find("], ");
    // rfind with position 0 can match only at the start, which makes this a test of the prefix.
    ASSERT_EQ(answer.body.rfind("{\"ids\": [", 0), 0u) << answer.body;
    ASSERT_NE(ids_end, std::string::npos) << answer.body;
    std::vector<std::string> ids;
    // Kept in a named variable because the loop walks an array inside it, which a temporary might
    // not outlive.
    const text::Value list = text::read_json(answer.body);
    for (const text::Value& id : list.as_table().find("ids")->as_array())
        ids.push_back(id.as_string());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "b2", "note.txt", "\xE7\xA9\xBA \xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9"}));
    // Compares the rest of the body as text, which fixes the order of the keys after the list as
    // well as their values.
    EXPECT_EQ(answer.body.substr(ids_end), "], \"title\": \"" + std::string(test::sample::store_name) +
                                               "\", \"page_desc\": \"" + std::string(test::sample::page_desc) + "\"}");
}

TEST(StorefrontItemList, EmptyAndMissingFolders) {
    test::TestProject project;
    // The settings are empty, so the title and description expected below are the built-in
    // defaults.
    project.write(u8"商店配置/基础配置.toml.txt", "");
    test::TestServer server(project);
    EXPECT_EQ(http_get(server.port(), "/itemids.json").body,
              R"({"ids": [], "title": "精品商城", "page_desc": "精选优质商品，放心选购"})");

    // An empty folder is a shop without items, but a missing one is an error: the list answers 500
    // rather than an empty array.
    std::filesystem::remove_all(project.store_dir() / u8"商品列表");
    for (const char* target : {"/itemids.json", "/item/a1/info.json"}) {
        const auto answer = http_get(server.port(), target);
        EXPECT_EQ(answer.status, 500) << target;
        EXPECT_EQ(answer.body, error_500);
    }
}

TEST_F(StorefrontRoutes, ItemInfoFollowsTheFile) {
    const auto first = http_get(port(), "/item/a1/info.json");
    const auto second = http_get(port(), "/item/a1/info.json");
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(second.header("Etag"), first.header("Etag"));

    project_.write_item("a1", "\"库存\" = 11\n\"价格\" = 19.90\n");
    const auto edited = http_get(port(), "/item/a1/info.json");
    EXPECT_EQ(edited.status, 200);
    EXPECT_EQ(edited.body, R"({"库存": 11, "价格": "19.9", "id": "a1", "自动回复": []})");
    // The tag follows the body, so a client that sends the old tag gets the new page and not a
    // 304.
    EXPECT_NE(edited.header("Etag"), first.header("Etag"));

    // Looks at the server's own catalogue through on_loop: the cached text has to be the one just
    // sent.
    server_->on_loop([](core::Services& services) {
        EXPECT_EQ(services.catalogue.item_jsons.at("a1"), R"({"库存": 11, "价格": "19.9", "id": "a1", "自动回复": []})");
    });
}

TEST_F(StorefrontRoutes, ItemInfoFailuresGiveTheErrorPage) {
    // The text "3.5" is not a valid stock, so this item exists but cannot be converted, while
    // nosuch has no folder at all.
    project_.write_item("bad", "\"库存\" = \"3.5\"\n\"价格\" = 1\n");
    for (const char* target : {"/item/nosuch/info.json", "/item/bad/info.json"}) {
        SCOPED_TRACE(target);
        const auto answer = http_get(port(), target);
        EXPECT_EQ(answer.status, 500);
        // Only the start is compared, because the page for a broken file may carry an explanation.
        // The plain page is checked in full after the loop.
        EXPECT_EQ(answer.body.starts_with("<html>"), true);
        EXPECT_EQ(answer.header("Content-Type"), default_type);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
        EXPECT_FALSE(answer.header("Etag").has_value());
    }
    // An item without a folder is missing: the plain error page, which the item page calls gone.
    EXPECT_EQ(http_get(port(), "/item/nosuch/info.json").body, error_500);
}

// The paragraph that the error page adds for the seller, as text ("" when there is none).
std::string explanation_of(const std::string& page) {
    const std::string open = "<p id=\"explanation\">";
    const std::size_t from = page.find(open);
    if (from == std::string::npos) return "";
    const std::size_t to = page.find("</p>", from);
    // The opening tag has 20 characters, so with from at 100 and to at 150 the text is the 30
    // characters from 120 on. Without a closing tag, to is npos and substr takes the rest of the
    // page.
    return page.substr(from + open.size(), to - from - open.size());
}

TEST_F(StorefrontRoutes, ItemWithABrokenFileIsExplainedNotCalledGone) {
    // The page shows the path relative to the project and with the system's own separator, which
    // make_preferred puts in. The copy below turns the char8_t text into a plain string for
    // searching.
    const std::u8string shown =
        (std::filesystem::path(u8"商店配置") / u8"商品列表" / "t1" / "info.toml.txt").make_preferred().u8string();
    const std::string file(shown.begin(), shown.end());
    const struct {
        const char* name;
        std::string bytes;  // of info.toml.txt; empty: no such file
        std::string cause;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF\"价格\" = 1\n\"库存\" = 1\n", " 第 1 行第 1 列有错：文件开头带有 BOM。"},
        {"unquoted key", "\"价格\" = 1\n库存 = 1\n", " 第 2 行第 1 列写得不对。"},
        {"duplicate key", "\"价格\" = 1\n\"库存\" = 1\n\"价格\" = 2\n", " 第 3 行第 1 列写得不对。"},
        {"not UTF-8", "\"价格\" = 1\n\"名称\" = \"\xB2\xE8\"\n\"库存\" = 1\n", " 不是 UTF-8 编码的文字。"},
        {"UTF-16", std::string("\xFF\xFE\"\0", 4), " 不是 UTF-8 编码的文字。"},
        {"no price", "\"库存\" = 1\n\"名称\" = \"secret-name\"\n", " 里的 \"价格\" 和 \"库存\" 都要写"},
        {"missing", "", "找不到商品文件 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty folder so that the file of the case before cannot linger. The
        // folder itself has to exist, since an item without one gets the plain error page.
        std::filesystem::remove_all(project_.store_dir() / u8"商品列表" / "t1");
        std::filesystem::create_directories(project_.store_dir() / u8"商品列表" / "t1");
        if (!c.bytes.empty()) project_.write_item("t1", c.bytes);
        const auto answer = http_get(port(), "/item/t1/info.json");
        EXPECT_EQ(answer.status, 500);
        const std::string why = explanation_of(answer.body);
        EXPECT_NE(why.find(file), std::string::npos) << why;
        EXPECT_NE(why.find(c.cause), std::string::npos) << why;
        // The explanation may name the file and the place but must not repeat what the file says;
        // the case without a price holds this word for that purpose.
        EXPECT_EQ(why.find("secret-name"), std::string::npos) << why;
        EXPECT_EQ(why.find("库存 ="), std::string::npos) << why;  // no line of the file
    }

    // Saved by Explorer with extensions hidden: the name holds ".txt" twice.
    std::filesystem::remove_all(project_.store_dir() / u8"商品列表" / "t1");
    // Nothing named info.toml.txt exists here, only the longer name.
    project_.write(std::filesystem::path(u8"商店配置") / u8"商品列表" / "t1" / "info.toml.txt.txt", phone_item);
    const std::string why = explanation_of(http_get(port(), "/item/t1/info.json").body);
    // The full stop right after the path proves that the expected name is given in full and is not
    // just the start of the longer one. The next check wants the name that was found, too.
    EXPECT_NE(why.find("找不到商品文件 " + file + "。"), std::string::npos) << why;
    EXPECT_NE(why.find("info.toml.txt.txt"), std::string::npos) << why;
}

TEST_F(StorefrontRoutes, ItemIdsWithOtherCharactersGoToTheStaticRoute) {
    // The item exists, so only the dot in its id can keep the item route from answering. The
    // missing origin header then shows that no storefront handler took the request.
    project_.write_item("a.b", phone_item);
    const auto answer = http_get(port(), "/item/a.b/info.json");
    EXPECT_NE(answer.body, phone_json);
    EXPECT_FALSE(answer.header("Access-Control-Allow-Origin").has_value());
}

TEST_F(StorefrontRoutes, ItemPageViewsAreRecordedAfterTheAnswer) {
    // An unknown item still gets the page, and its view is recorded like the others.
    EXPECT_EQ(http_get(port(), "/item/nosuch/desc").status, 200);
    const auto a = http_get(port(), "/item/a/desc");
    const auto b = http_get(port(), "/item/b/desc");
    // The page does not name the item, so body and tag are equal, and only the log tells the two
    // views apart.
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.header("Etag"), b.header("Etag"));
    ASSERT_TRUE(log_gets("|浏览商品|b\r\n"));
    const std::string log = project_.log_text();
    EXPECT_NE(log.find("|浏览商品|nosuch\r\n"), std::string::npos);
    // Records follow the order of the requests. If the one for a were missing, find would give
    // npos and this check would fail as well.
    EXPECT_LT(log.find("|浏览商品|a\r\n"), log.find("|浏览商品|b\r\n"));

    // A 304 still records the view; refused methods never reach the handler.
    EXPECT_EQ(http_get(port(), "/item/cached/desc", {{"If-None-Match", *a.header("Etag")}}).status, 304);
    EXPECT_EQ(http_request(port(), "POST", "/item/posted/desc").status, 405);
    EXPECT_EQ(http_request(port(), "HEAD", "/item/headed/desc").status, 405);
    // Serves as a marker: once this view is in the log, a record of the refused requests before it
    // would be there too, so their absence means something.
    EXPECT_EQ(http_get(port(), "/item/last/desc").status, 200);
    ASSERT_TRUE(log_gets("|浏览商品|last\r\n"));
    const std::string later = project_.log_text();
    EXPECT_NE(later.find("|浏览商品|cached\r\n"), std::string::npos);
    EXPECT_EQ(later.find("posted"), std::string::npos);
    EXPECT_EQ(later.find("headed"), std::string::npos);
}

// The log cannot be flooded from one address: an id longer than a file name is no item (404, no
// record), and the views of an address past its share of the log go unrecorded.
TEST_F(StorefrontRoutes, PageViewsAreRecordedOnlyWithinBounds) {
    // 255 characters is the longest id accepted; the next request adds one more and gets 404.
    const std::string longest(255, 'a');
    EXPECT_EQ(http_get(port(), "/item/" + longest + "/desc").status, 200);
    EXPECT_EQ(http_get(port(), "/item/" + longest + "b/desc").status, 404);
    // Swaps in a small meter, so the views recorded so far do not count. It leaves room for the
    // next view but not for the two after it, which must still be answered with 200.
    server_->on_loop([](core::Services& s) { s.store.log_shares = store::AddressMeter({20, std::chrono::hours(1), 16}); });
    EXPECT_EQ(http_get(port(), "/item/within/desc").status, 200);
    EXPECT_EQ(http_get(port(), "/item/beyond/desc").status, 200);
    EXPECT_EQ(http_get(port(), "/item/last/desc").status, 200);
    ASSERT_TRUE(log_gets("|浏览商品|within\r\n"));
    // An empty call that goes through the server's loop once more before the log is read, so that
    // a record for the last two views, had one been made, would not be missed.
    server_->on_loop([](core::Services&) {});
    const std::string log = project_.log_text();
    EXPECT_NE(log.find("|浏览商品|" + longest + "\r\n"), std::string::npos);
    EXPECT_EQ(log.find(longest + "b"), std::string::npos);
    EXPECT_EQ(log.find("beyond"), std::string::npos);
    // Searched without the line end, so that even a partly written record would be found.
    EXPECT_EQ(log.find("|last"), std::string::npos);
}

}  // namespace
