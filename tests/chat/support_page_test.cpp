// The agent page: the agent file read at every request, the greeting put into the template.
#include "chat_fixture.hpp"

namespace {

using namespace chat_test;

// Plays two parts: the text in the template that the greeting takes the place of, and the greeting
// shown when the agent file gives none.
const std::string default_greeting = "您好！很高兴为您服务！";

// Bodies are compared whole, so this must match the test project's template byte for byte, line
// ends included.
std::string page_with(const std::string& greeting) {
    return "<!DOCTYPE html>\n<title>support</title>\n<p>" + greeting + "</p>\n";
}

// Texts are trimmed, the ideographic space U+3000 included, and one that is blank after that
// counts as missing. CR LF inside a text becomes LF. Other kinds are shown in their printed form,
// so 19.90 gives "19.9" and false gives "False" instead of the default.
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
        // The same agent is rewritten for each row without a restart, so a greeting held over from
        // the row before would fail the next comparison.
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
    // The changed template is taken up by restarting; the agent file written after it needs no
    // restart.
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
    // An agent without a folder and, below, a folder without a file both end in the same status as
    // a file that cannot be parsed.
    EXPECT_EQ(test::http_get(port(), "/support/nobody").status, 500);
    std::filesystem::create_directories(project().store_dir() / u8"客服列表" / "empty");
    EXPECT_EQ(test::http_get(port(), "/support/empty").status, 500);

    // The file on disk is still the last broken one, so the password "first" can only come from
    // the table read before. Index "1" shows that the failed page requests used up no support
    // index.
    Client agent = agent_socket("a01");
    EXPECT_EQ(login(*agent, "first").support_index, "1");
}

// The text of the element that opens with `open` in `page` ("" when there is none).
std::string element_text(const std::string& page, const std::string& open, const std::string& close) {
    const std::size_t from = page.find(open);
    if (from == std::string::npos) return "";
    // The search starts behind the opening text, so an earlier closing tag is not taken. In
    // "ab<p>xy</p>" from is 2 and to is 7, which leaves 7 - 2 - 3 = 2 characters, "xy". Without a
    // closing tag to is npos, and substr then returns the rest of the page.
    const std::size_t to = page.find(close, from + open.size());
    return page.substr(from + open.size(), to - from - open.size());
}

std::string agent_file(const std::string& id) {
    // The path is relative to the project and has the platform's own separators, as the error page
    // shows it. u8string() gives char8_t text, which does not convert to std::string, so the bytes
    // are copied over one by one.
    const std::u8string shown =
        (std::filesystem::path(u8"商店配置") / u8"客服列表" / id / "info.toml.txt").make_preferred().u8string();
    return std::string(shown.begin(), shown.end());
}

// The expected causes are fragments: they start with the space that follows the file's path, and
// the unquoted value leaves its column open. The UTF-16 row gives its length of 6 because the text
// holds zero bytes, at which a plain literal would end.
TEST_F(ChatTest, BrokenAgentFileIsNamedWithItsCauseOnTheErrorPage) {
    const struct {
        const char* name;
        std::string bytes;  // of info.toml.txt; empty: no such file
        std::string cause;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF\"客服密码\" = \"secret1\"\n", " 第 1 行第 1 列有错：文件开头带有 BOM。请用记事本打开它"},
        {"unquoted key", "\"开场白\" = \"hi\"\n客服密码 = \"secret1\"\n", " 第 2 行第 1 列写得不对。中文的键名要放在英文双引号里"},
        {"unquoted value", "\"客服密码\" = secret1\n", " 第 1 行第 "},
        {"duplicate key", "\"客服密码\" = \"secret1\"\n\"客服密码\" = \"secret2\"\n", " 第 2 行第 1 列写得不对。"},
        {"not UTF-8 (GBK)", "\"客服密码\" = \"secret1\"\n\"开场白\" = \"\xC4\xFA\xBA\xC3\"\n", " 不是 UTF-8 编码的文字。"},
        {"UTF-16", std::string("\xFF\xFE\"\0s\0", 6), " 不是 UTF-8 编码的文字。"},
        {"missing", "", "客服无法登录：找不到客服文件 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the folder keeps a file of the row before from answering for this one. The
        // "missing" row writes nothing, so it has a folder but no file, unlike the agent "nobody"
        // further down.
        std::filesystem::remove_all(project().store_dir() / u8"客服列表" / "a01");
        std::filesystem::create_directories(project().store_dir() / u8"客服列表" / "a01");
        if (!c.bytes.empty()) project().write_agent("a01", c.bytes);
        const test::HttpResponse page = test::http_get(port(), "/support/a01");
        EXPECT_EQ(page.status, 500);
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
        const std::string why = element_text(page.body, "<p id=\"explanation\">", "</p>");
        EXPECT_TRUE(why.starts_with("客服无法登录：")) << why;
        EXPECT_NE(why.find(agent_file("a01")), std::string::npos) << why;
        EXPECT_NE(why.find(c.cause), std::string::npos) << why;
        // The passwords in the table start with "secret", so this one search finds either of them
        // if the explanation quotes the faulty line.
        EXPECT_EQ(why.find("secret"), std::string::npos) << why;  // nothing of the file
        // A fault in the file must not be explained as a network problem.
        EXPECT_EQ(why.find("网络"), std::string::npos) << why;
    }

    // An agent id that has no folder, and a file saved as info.toml.txt.txt.
    EXPECT_NE(element_text(test::http_get(port(), "/support/nobody").body, "<p id=\"explanation\">", "</p>")
                  .find("找不到客服文件 " + agent_file("nobody") + "。"),
              std::string::npos);
    // The folder is cleared first so that the file with the doubled ending is the only one in it.
    // The longer name is searched for because the expected path alone already contains
    // "info.toml.txt".
    std::filesystem::remove_all(project().store_dir() / u8"客服列表" / "a01");
    project().write(std::filesystem::path(u8"商店配置") / u8"客服列表" / "a01" / "info.toml.txt.txt", "\"客服密码\" = \"pw\"\n");
    const std::string why = element_text(test::http_get(port(), "/support/a01").body, "<p id=\"explanation\">", "</p>");
    EXPECT_NE(why.find("info.toml.txt.txt"), std::string::npos) << why;
}

TEST_F(ChatTest, AgentPageSaysWhenTheFileGivesNoUsablePassword) {
    // A template of just the two elements lets element_text cut out the notice and lets the last
    // check compare the whole page.
    project().write("app/template/support.html",
                    "<template id=\"greeting\">" + default_greeting + "</template><template id=\"agent-problem\"></template>");
    restart();
    const std::string open = "<template id=\"agent-problem\">";
    const char* unusable[] = {
        "\"开场白\" = \"hi\"\n",           // no password
        "\"客服密码\" = \"\"\n",             // empty
        "\"客服密码\" = \" \u3000\"\n",      // blank
        "\"客服密码\" = 123456\n",         // a number, not text
        "\"客服密码\" = true\n",
    };
    for (const char* file : unusable) {
        SCOPED_TRACE(file);
        project().write_agent("a01", file);
        const test::HttpResponse page = test::http_get(port(), "/support/a01");
        // The file itself can be read, so the page is served with a notice and not with the 500 of
        // a broken file.
        EXPECT_EQ(page.status, 200);
        const std::string notice = element_text(page.body, open, "</template>");
        EXPECT_TRUE(notice.starts_with("客服无法登录：客服文件 " + agent_file("a01") + " 里没有设置密码")) << notice;
        // The login exchange is unchanged: every password is refused.
        Client agent = agent_socket("a01");
        // These are the digits of the row with the number 123456: a number in the file is not
        // turned into a password text that would then match.
        agent->send_text(R"({"type": "first_connect", "password": "123456"})");
        EXPECT_EQ(agent->read_text(), R"({"password_status": false})");
    }

    // With a usable password the notice stays empty. The greeting spells out the notice's own
    // element, which must arrive unchanged inside the greeting and leave the real element after it
    // alone.
    project().write_agent("a01", "\"客服密码\" = \"pw\"\n\"开场白\" = \"<template id=\\\"agent-problem\\\"></template>\"\n");
    const test::HttpResponse page = test::http_get(port(), "/support/a01");
    EXPECT_EQ(page.body, "<template id=\"greeting\"><template id=\"agent-problem\"></template></template>"
                         "<template id=\"agent-problem\"></template>");
}

// The id always follows the folder, so "other" gives way to "a01", and the password is trimmed.
// Keys keep the order of the file, unknown ones such as extra included, and the missing greeting
// is added at the end.
TEST_F(ChatTest, AgentTableKeepsTheFileKeysAndNormalisesTheRest) {
    project().write_agent("a01", "id = \"other\"\n\"客服密码\" = \" pw \"\nextra = [1, 2]\n");
    // Requesting the page is what reads the file into the table. It has to succeed first, because
    // at() below throws for an agent that is not there.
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
