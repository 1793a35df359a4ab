/*
 * Sends HTTP requests to a running server and checks which route answers, by status and body. The
 * fixture first writes the project's files, then starts the server over them, then takes a pointer
 * to the server's store, so that bodies can be compared with the texts the store holds.
 */
#include "store/store.hpp"
#include "support/client.hpp"
#include "support/test_store.hpp"

#include <gtest/gtest.h>

namespace {

class RoutesTest : public ::testing::Test {
protected:
    // Item abc has both a configuration and a picture, while abc-1 has just a picture. That is why
    // abc-1 can answer for its image and still give 404 for info.json.
    RoutesTest() {
        project.write_item("abc", "\"库存\" = 3\n\"价格\" = 20\n");
        project.write(u8"商店配置/商品列表/abc/1.jpg", "item image");
        project.write(u8"商店配置/商品列表/abc-1/1.jpg", "other image");
        project.write(u8"商店配置/商品列表/abc/desc.txt", "a file beside the routes");
        project.write_agent("0_template", "\"客服密码\" = \"pw\"\n\"开场白\" = \"欢迎\"\n");
        project.write("app/static_server/css/site.css", "body {}");
        server.emplace(project);
        // The tests read through this pointer from their own thread, so the callback must have run
        // by the time on_loop returns.
        server->on_loop([&](core::Services& services) { store = &services.store; });
    }

    test::TestProject project;
    // Optional, because a plain member would be constructed before the constructor's body has
    // written the files. Declared after project, it is destroyed first, so the server ends while
    // its project still exists.
    std::optional<test::TestServer> server;
    // Points into the server's services and is valid only as long as the server is.
    const store::Store* store = nullptr;
};

}  // namespace

// Each path reaches the entry that must answer it, first match winning.
TEST_F(RoutesTest, PathsReachTheirEntriesInTableOrder) {
    struct Case {
        const char* target;
        int status;
        std::string body;  // "" when only the status is checked
    } cases[] = {
        {"/itemids.json?x=1", 200, ""},
        {"/itemids.json/", 404, ""},
        {"/item/abc/info.json", 200, ""},
        {"/item/abc-1/info.json", 404, ""},  // "-" is no word character: the items folder answers
        {"/item/abc/desc", 200, std::string(test::sample::item_desc_html)},
        {"/item/abc/contact_qr_code.jpg", 200, std::string(test::sample::qr_code_bytes)},
        {"/item/abc/chat", 400, ""},  // a WebSocket route without a handshake
        {"/item/abc/1.jpg", 200, "item image"},
        {"/item/abc-1/1.jpg", 200, "other image"},
        {"/item/abc/desc.txt", 200, "a file beside the routes"},
        {"/item/abc/info.toml.txt", 200, "\"库存\" = 3\n\"价格\" = 20\n"},
        {"/item/", 403, ""},
        {"/", 200, std::string(test::sample::home_html)},
        {"/site.ico", 200, std::string(test::sample::site_ico_bytes)},
        {"/site-ico", 200, std::string(test::sample::site_ico_bytes)},  // the dot matches any character
        {"/bottom_text", 200, std::string(test::sample::bottom_text)},
        {"/support/0_template", 200, ""},
        {"/support/0_template/qa", 400, ""},
        {"/support/a.b", 404, ""},
        {"/skelvo/readme", 200, store->readme_text},
        {"/skelvo/license.txt", 200, store->license_text},
        {"/css/site.css", 200, "body {}"},
        {"/item", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        test::HttpResponse response = test::http_get(server->port(), c.target);
        EXPECT_EQ(response.status, c.status);
        // An empty string means "not checked", so this table cannot demand an empty body.
        if (!c.body.empty()) {
            EXPECT_EQ(response.body, c.body);
        }
    }
}

TEST_F(RoutesTest, HandlersGetTheirArguments) {
    EXPECT_NE(test::http_get(server->port(), "/item/abc/info.json").body.find("\"abc\""), std::string::npos);
    EXPECT_NE(test::http_get(server->port(), "/support/0_template").body.find("欢迎"), std::string::npos);
}
