// The agent page: the agent file read at every request, the greeting put into the template.
#include "chat_fixture.hpp"

namespace {

using namespace chat_test;

const std::string default_greeting = "您好！很高兴为您服务！";

std::string page_with(const std::string& greeting) {
    return "<!DOCTYPE html>\n<title>support</title>\n<p>" + greeting + "</p>\n";
}

TEST_F(ChatTest, AgentPageCarriesTheGreetingByTheGreetingRule) {
    const struct {
        const char* file;
        std::string greeting;
    } cases[] = {
        {"\"客服密码\" = \"pw\"\n", default_greeting},
        {"\"开场白\" = \" \u3000\t\"\n", default_greeting},
        {"\"开场白\" = \"\"\n", default_greeting},
        {"\"开场白\" = \"\u3000 欢迎光临 \"\n", "欢迎光临"},
        {"\"开场白\" = \"\"\"\r\n第一行\r\n第二行\"\"\"\n", "第一行\n第二行"},
        {"\"开场白\" = 5\n", "5"},
        {"\"开场白\" = false\n", "False"},
        {"\"开场白\" = 19.90\n", "19.9"},
        {"\"开场白\" = -5\n", "-5"},
        {"\"开场白\" = 20.0\n", "20.0"},
        {"\"开场白\" = 1e16\n", "1e+16"},
        {"\"开场白\" = \"<b>hi</b>\"\n", "<b>hi</b>"},
        // Kinds without a text of their own still give one, never the default.
        {"\"开场白\" = 2025-03-01\n", "2025-03-01"},
        {"\"开场白\" = []\n", "[]"},
        {"[\"开场白\"]\n", "{}"},
    };
    for (const auto& c : cases) {
        project().write_agent("a01", c.file);
        test::HttpResponse page = test::http_get(port(), "/support/a01");
        EXPECT_EQ(page.status, 200) << c.file;
        EXPECT_EQ(page.body, page_with(c.greeting)) << c.file;
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(page.header("Access-Control-Allow-Origin"), "*");
    }
}

TEST_F(ChatTest, OnlyTheFirstDefaultGreetingIsReplaced) {
    project().write("app/template/support.html", "A" + default_greeting + "B" + default_greeting);
    restart();
    project().write_agent("a01", "\"开场白\" = \"hi\"\n");
    EXPECT_EQ(test::http_get(port(), "/support/a01").body, "AhiB" + default_greeting);
}

TEST_F(ChatTest, UnreadableAgentFileGives500AndKeepsTheEarlierTable) {
    add_agent("a01", "first");
    const char* broken[] = {
        "\xEF\xBB\xBF\"客服密码\" = \"second\"\n",  // byte-order mark
        "客服密码 = \"second\"\n",                   // unquoted Chinese key
        "\"客服密码\" = \"a\"\n\"客服密码\" = \"b\"\n",  // duplicate key
        "\"客服密码\" = \"\xFF\"\n",                 // not UTF-8
    };
    for (const char* file : broken) {
        project().write_agent("a01", file);
        test::HttpResponse page = test::http_get(port(), "/support/a01");
        EXPECT_EQ(page.status, 500) << file;
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    }
    EXPECT_EQ(test::http_get(port(), "/support/nobody").status, 500);
    std::filesystem::create_directories(project().store_dir() / u8"客服列表" / "empty");
    EXPECT_EQ(test::http_get(port(), "/support/empty").status, 500);

    Client agent = agent_socket("a01");
    EXPECT_EQ(login(*agent, "first").support_index, "1");
}

TEST_F(ChatTest, AgentTableKeepsTheFileKeysAndNormalisesTheRest) {
    project().write_agent("a01", "id = \"other\"\n\"客服密码\" = \" pw \"\nextra = [1, 2]\n");
    ASSERT_EQ(test::http_get(port(), "/support/a01").status, 200);
    server().on_loop([](core::Services& s) {
        const text::Table& t = s.chat.support_infos.at("a01");
        std::vector<std::string> keys;
        for (const text::Entry& e : t) keys.push_back(e.key);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "客服密码", "extra", "开场白"}));
        EXPECT_EQ(*t.find("id"), text::Value("a01"));
        EXPECT_EQ(*t.find("客服密码"), text::Value("pw"));
    });
}

}  // namespace
