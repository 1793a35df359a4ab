#pragma once
// A running store with helpers for agent and visitor WebSockets and for reading the chat's records.

#include "chat/chat_state.hpp"
#include "chat/support_qa.hpp"
#include "support/client.hpp"
#include "support/test_store.hpp"
#include "text/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace chat_test {

inline constexpr const char* offline = "当前客服未在线, 请稍后再咨询!";
inline const std::regex stamp_pattern(R"(\d{8}_\d{6})");

using Client = std::unique_ptr<test::WsClient>;

struct Login {
    std::string support_index;
    std::string client_token;
    std::string connect_time;  // the part of the client token before "|"
};

struct FirstReply {
    std::string dialog_index;
    std::string client_token;
};

class ChatTest : public ::testing::Test {
protected:
    ChatTest() { restart(); }

    void restart() {
        server_.reset();
        server_ = std::make_unique<test::TestServer>(project_);
    }

    std::uint16_t port() const { return server_->port(); }
    test::TestServer& server() { return *server_; }
    const test::TestProject& project() const { return project_; }

    // An agent folder with that password, its page requested so that logins work.
    void add_agent(const std::string& id, const std::string& password = "pw") {
        project_.write_agent(id, "\"客服密码\" = \"" + password + "\"\n");
        load_agent_page(id);
    }
    void load_agent_page(const std::string& id) {
        ASSERT_EQ(test::http_get(port(), "/support/" + id).status, 200);
    }

    // An item with an answer table, its info requested so that the chat can read the answers.
    void add_item(const std::string& id, const std::string& answers_toml) {
        project_.write_item(id, "\"库存\" = 1\n\"价格\" = 2\n" + answers_toml);
        ASSERT_EQ(test::http_get(port(), "/item/" + id + "/info.json").status, 200);
    }

    // `source`: the loopback address the connection comes from (see test::WsClient).
    Client agent_socket(const std::string& id, const std::string& source = {}) {
        return std::make_unique<test::WsClient>(port(), "/support/" + id + "/qa", test::Headers{}, source);
    }
    Client visitor_socket(const std::string& item, const std::string& source = {}) {
        return std::make_unique<test::WsClient>(port(), "/item/" + item + "/chat", test::Headers{}, source);
    }

    // Logs in on `socket` and checks the accepted reply's form.
    Login login(test::WsClient& socket, const std::string& password = "pw") {
        socket.send_text(R"({"type": "first_connect", "password": ")" + password + "\"}");
        text::Value reply = text::read_json(socket.read_text());
        Login result;
        EXPECT_TRUE(reply.is_table());
        if (!reply.is_table()) return result;
        const text::Table& t = reply.as_table();
        EXPECT_EQ(t.size(), 3u);
        EXPECT_EQ(*t.find("password_status"), text::Value(true));
        result.support_index = t.find("support_index")->as_string();
        result.client_token = t.find("client_token")->as_string();
        result.connect_time = result.client_token.substr(0, result.client_token.find('|'));
        return result;
    }

    Client logged_in_agent(const std::string& id, Login* login_out = nullptr) {
        Client socket = agent_socket(id);
        Login l = login(*socket);
        if (login_out) *login_out = l;
        return socket;
    }

    FirstReply first_connect(test::WsClient& visitor) {
        visitor.send_text(R"({"type": "first_connect"})");
        text::Value reply = text::read_json(visitor.read_text());
        const text::Table& t = reply.as_table();
        EXPECT_EQ(t.size(), 2u);
        return {t.find("dialog_index")->as_string(), t.find("client_token")->as_string()};
    }

    // Expects the probe and then the offer of `dialog_index` on `agent`.
    void expect_offer(test::WsClient& agent, const std::string& dialog_index, const std::string& item) {
        EXPECT_EQ(agent.read_text(), "__test__");
        EXPECT_EQ(agent.read_text(),
                  R"({"type": "creat_chat", "dialog_index": ")" + dialog_index + R"(", "item_id": ")" + item + "\"}");
    }

    // A visitor with a new dialog that the agent `agent` takes.
    Client served_visitor(test::WsClient& agent, const std::string& item, FirstReply* reply_out = nullptr) {
        Client visitor = visitor_socket(item);
        FirstReply reply = first_connect(*visitor);
        expect_offer(agent, reply.dialog_index, item);
        if (reply_out) *reply_out = reply;
        return visitor;
    }

    // The agent "a01", logged in, and a visitor of `item` whose new dialog it took.
    struct ServedDialog {
        Login login;
        Client agent;
        FirstReply dialog;
        Client visitor;
    };
    ServedDialog served_dialog(const std::string& item) {
        add_agent("a01");
        ServedDialog served;
        served.agent = logged_in_agent("a01", &served.login);
        served.visitor = served_visitor(*served.agent, item, &served.dialog);
        return served;
    }

    // A visitor of `item` whose dialog found no agent, then the agent "a01" logged in: the
    // visitor's next chat starts a late assignment. Returns the visitor and the agent.
    std::pair<Client, Client> unserved_visitor_then_agent(const std::string& item) {
        Client visitor = visitor_socket(item);
        first_connect(*visitor);
        EXPECT_EQ(visitor->read_text(), offline);
        add_agent("a01");
        Client agent = logged_in_agent("a01");
        return {std::move(visitor), std::move(agent)};
    }

    static std::string chat_text(const std::string& keyword_json, const std::string& msg_json) {
        return R"({"type": "chat", "keyword": )" + keyword_json + R"(, "msg": )" + msg_json + "}";
    }
    static std::string reply_text(const std::string& dialog_index, const std::string& msg_json) {
        return R"({"type": "chat", "dialog_index": ")" + dialog_index + R"(", "msg": )" + msg_json + "}";
    }

    // The support indexes of `supports`, in turn order.
    std::vector<std::string> turn_order() {
        std::vector<std::string> order;
        server_->on_loop([&](core::Services& s) {
            for (auto& [index, connection] : s.chat.supports.snapshot()) order.push_back(index);
        });
        return order;
    }

    // Waits until `settled` holds on the server's loop: a client's close() returns before the
    // server has run its on_close.
    void wait_on_loop(const std::function<bool(core::Services&)>& settled) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            bool done = false;
            server_->on_loop([&](core::Services& s) { done = settled(s); });
            if (done) return;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the server did not reach the awaited state";
    }
    void wait_until_agent_removed(const std::string& support_index) {
        wait_on_loop([&](core::Services& s) { return s.chat.supports.find(support_index) == nullptr; });
    }
    // A login taken up by a reconnect answers nothing: this waits until it holds the login again.
    void wait_until_agent_present(const std::string& support_index) {
        wait_on_loop([&](core::Services& s) { return s.chat.supports.find(support_index) != nullptr; });
    }
    void wait_until_visitor_removed(const std::string& dialog_index) {
        wait_on_loop([&](core::Services& s) { return s.chat.dialog_customers.find(dialog_index) == nullptr; });
    }

    std::string server_start_time() {
        std::string time;
        server_->on_loop([&](core::Services& s) { time = s.store.server_start_time; });
        return time;
    }

    // The log's records after the head text, each without its time stamp check; a record
    // holding line breaks stays one entry (its inner line ends are CR LF).
    std::vector<std::string> records() {
        const std::string log = project_.log_text();
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < log.size()) {
            std::size_t end = log.find("\r\n", at);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(at, end - at);
            at = end + 2;
            bool record = line.size() > 16 && std::regex_match(line.substr(0, 15), stamp_pattern) && line[15] == '|';
            if (record) {
                out.push_back(line);
            } else if (!out.empty() && !line.empty()) {
                out.back() += "\r\n" + line;
            }
        }
        return out;
    }

    // The records after the stamp and "|", of the kinds that the chat writes. A record is written
    // after the message it describes was sent, so the log is read once the server has settled.
    std::vector<std::string> chat_records() {
        std::vector<std::string> settled = records();
        for (int attempt = 0; attempt < 100; ++attempt) {
            server_->on_loop([](core::Services&) {});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::vector<std::string> again = records();
            if (again == settled) break;
            settled = std::move(again);
        }
        std::vector<std::string> out;
        for (const std::string& r : settled) {
            std::string body = r.substr(16);
            for (const char* kind : {"客服登录|", "新的对话|", "访客发言|", "客服发言|"}) {
                if (body.rfind(kind, 0) == 0) out.push_back(body);
            }
        }
        return out;
    }

private:
    test::TestProject project_;
    std::unique_ptr<test::TestServer> server_;
};

}  // namespace chat_test
