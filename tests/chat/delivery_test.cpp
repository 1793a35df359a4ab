// What the chat delivers when a side is away or slow: replies kept for a visitor who is away and
// delivered when the dialog is taken up again, the order of one visitor connection's messages,
// and records that cannot be written.
#include "chat_fixture.hpp"

#include "chat/kept_messages.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace chat_test;
using namespace std::chrono_literals;

const std::string refused_login = R"({"password_status": false})";

std::string forwarded(const std::string& dialog_index, const std::string& msg, const std::string& answer_json) {
    return R"({"type": "chat", "dialog_index": ")" + dialog_index + R"(", "msg": ")" + msg +
           R"(", "auto_answer": )" + answer_json + "}";
}

std::string visitor_reconnect(const FirstReply& dialog) {
    return R"({"type": "reconnect", "dialog_index": ")" + dialog.dialog_index + R"(", "client_token": ")" +
           dialog.client_token + "\"}";
}

class DeliveryTest : public ChatTest {
protected:
    // Waits, looking through the loop, until `holds` is true of the server.
    void wait_until(const std::function<bool(core::Services&)>& holds) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            bool done = false;
            server().on_loop([&](core::Services& s) { done = holds(s); });
            if (done) return;
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the server never got there";
            std::this_thread::sleep_for(5ms);
        }
    }
    void wait_until_visitor_gone(const std::string& dialog_index) {
        wait_until([&](core::Services& s) { return s.chat.dialog_customers.find(dialog_index) == nullptr; });
    }
    void wait_until_no_agent() {
        wait_until([](core::Services& s) { return s.chat.supports.snapshot().empty(); });
    }

    // A refused reconnect is answered at once, after every earlier message of `agent` was handled.
    static void settle(test::WsClient& agent) {
        agent.send_text(R"({"type": "reconnect", "support_index": "0", "client_token": "none"})");
        EXPECT_EQ(agent.read_text(), refused_login);
    }

    std::vector<std::string> replies_recorded() {
        std::vector<std::string> out;
        for (const std::string& r : chat_records())
            if (r.starts_with("客服发言|")) out.push_back(r);
        return out;
    }

    // Every record fails (its folder is gone) until mend_log().
    void break_log() {
        server().on_loop([&](core::Services& s) {
            s.store.log.set_folder(project().store_dir() / "no such folder");
            try {
                s.store.log.write("closes today's file", "19990101_000000");
            } catch (...) {
            }
        });
    }
    void mend_log() {
        server().on_loop([&](core::Services& s) { s.store.log.set_folder(project().logs_dir()); });
    }
};

// The visitor leaves item tea while the agent answers, and opens the chat on item cake: the same
// dialog, the replies in the order written, each recorded when it arrives, then the talk goes on.
TEST_F(DeliveryTest, RepliesForAnAwayVisitorAreKeptAndDeliveredInOrderOnAnyItemsSocket) {
    add_item("tea", "");
    add_item("cake", "\"自动回复\" = [[\"k\", \"cake answer\"]]\n");
    auto [l, agent, dialog, old] = served_dialog("tea");
    old->close();
    wait_until_visitor_gone(dialog.dialog_index);

    for (const char* text : {"one", "two", "three"}) agent->send_text(reply_text(dialog.dialog_index, "\"" + std::string(text) + "\""));
    settle(*agent);
    EXPECT_TRUE(replies_recorded().empty()) << "recorded only when delivered";

    Client back = visitor_socket("cake");
    back->send_text(visitor_reconnect(dialog));
    for (const char* text : {"one", "two", "three"}) EXPECT_EQ(back->read_text(), text);
    agent->send_text(reply_text(dialog.dialog_index, R"("four")"));
    EXPECT_EQ(back->read_text(), "four");
    EXPECT_TRUE(back->silent(50ms));
    back->send_text(chat_text(R"("k")", R"("thanks")"));
    EXPECT_EQ(agent->read_text(), forwarded(dialog.dialog_index, "thanks", R"("cake answer")"));

    // One dialog in the log: one visitor id from the new dialog on tea to the last message.
    const std::string who = "a01|" + l.connect_time + "|" + server_start_time() + "_" + dialog.dialog_index + "|";
    const std::vector<std::string> records = chat_records();
    const std::vector<std::string> expected = {
        "客服登录|a01|" + l.connect_time, "新的对话|" + who + "tea", "客服发言|" + who + "one", "客服发言|" + who + "two",
        "客服发言|" + who + "three",       "客服发言|" + who + "four", "访客发言|" + who + "thanks",
    };
    EXPECT_EQ(records, expected);
    server().on_loop([](core::Services& s) { EXPECT_EQ(s.chat.kept_replies.bytes(), 0u); });
}

// Beyond the dialog's bound, and after their stay, replies are dropped as before: never delivered,
// never recorded. Replies of a dialog that is not the login's own are not kept at all.
TEST_F(DeliveryTest, KeptRepliesAreBounded) {
    add_item("tea", "");
    const struct {
        const char* name;
        chat::KeptMessages::Policy policy;
        std::vector<std::string> delivered;
    } cases[] = {
        {"two replies per dialog", {2, 1 << 20, 10min, 1 << 24}, {"r1", "r2"}},
        {"a stay that is over at once", {50, 1 << 20, 0s, 1 << 24}, {}},
    };
    for (const auto& c : cases) {
        restart();
        add_agent("a01");
        add_agent("b02");
        server().on_loop([&](core::Services& s) { s.chat.kept_replies = chat::KeptMessages(c.policy); });
        const std::size_t recorded_before = replies_recorded().size();  // the log outlives a restart
        Login l;
        Client agent = logged_in_agent("a01", &l);
        FirstReply dialog;
        Client visitor = served_visitor(*agent, "tea", &dialog);
        Client other = logged_in_agent("b02");
        visitor->close();
        wait_until_visitor_gone(dialog.dialog_index);

        other->send_text(reply_text(dialog.dialog_index, R"("not yours")"));
        settle(*other);
        for (const char* text : {"r1", "r2", "r3"}) agent->send_text(reply_text(dialog.dialog_index, "\"" + std::string(text) + "\""));
        settle(*agent);

        Client back = visitor_socket("tea");
        back->send_text(visitor_reconnect(dialog));
        for (const std::string& text : c.delivered) EXPECT_EQ(back->read_text(), text) << c.name;
        EXPECT_TRUE(back->silent()) << c.name;
        EXPECT_EQ(replies_recorded().size(), recorded_before + c.delivered.size()) << c.name;
    }
}

// A visitor connection's messages are handled one after the other, waits included: a chat that
// reaches the agent is not answered, each one that does not gets one notice, and a first_connect
// sent behind them is answered only after all of them.
TEST_F(DeliveryTest, OneVisitorConnectionsMessagesAreHandledInOrder) {
    add_item("tea", "");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    visitor->send_text(chat_text("null", R"("reaches")"));
    EXPECT_EQ(agent->read_text(), forwarded(dialog.dialog_index, "reaches", "null"));
    EXPECT_TRUE(visitor->silent());

    agent->close();
    wait_until_no_agent();
    visitor->send_text(chat_text("null", R"("lost 1")"));
    visitor->send_text(chat_text("null", R"("lost 2")"));
    visitor->send_text(R"({"type": "first_connect"})");
    EXPECT_EQ(visitor->read_text(), offline);
    EXPECT_EQ(visitor->read_text(), offline);
    const text::Value first_reply = text::read_json(visitor->read_text());
    EXPECT_EQ(first_reply.as_table().find("dialog_index")->as_string(), "2");
    EXPECT_EQ(visitor->read_text(), offline) << "the new dialog finds no agent either";
    EXPECT_TRUE(visitor->silent());
}

// The late assignment's pause holds the next message of the same connection back.
TEST_F(DeliveryTest, AMessageWaitsForThePreviousHandlingsPause) {
    add_item("tea", "");
    auto [visitor, agent] = unserved_visitor_then_agent("tea");
    visitor->send_text(chat_text("null", R"("late")"));
    visitor->send_text(R"({"type": "first_connect"})");
    expect_offer(*agent, "1", "tea");
    EXPECT_TRUE(visitor->silent(300ms)) << "the first_connect waits for the pause";
    EXPECT_EQ(agent->read_text(), forwarded("1", "late", "null"));
    const text::Value first_reply = text::read_json(visitor->read_text());
    EXPECT_EQ(first_reply.as_table().find("dialog_index")->as_string(), "2");
    expect_offer(*agent, "2", "tea");
}

// A record that cannot be written takes nothing back: the dialog is given, the message and the
// reply are delivered, and nobody is told that the agent is offline.
TEST_F(DeliveryTest, ARecordThatCannotBeWrittenLeavesTheMessagesDelivered) {
    add_item("tea", "");
    add_agent("a01");
    Client agent = logged_in_agent("a01");
    break_log();

    Client visitor = visitor_socket("tea");
    FirstReply dialog = first_connect(*visitor);
    expect_offer(*agent, dialog.dialog_index, "tea");
    visitor->send_text(chat_text("null", R"("hello")"));
    EXPECT_EQ(agent->read_text(), forwarded(dialog.dialog_index, "hello", "null"));
    EXPECT_TRUE(visitor->silent());
    agent->send_text(reply_text(dialog.dialog_index, R"("hi")"));
    EXPECT_EQ(visitor->read_text(), "hi");
    settle(*agent);  // the reply's record is tried after the send

    mend_log();
    visitor->send_text(chat_text("null", R"("logged")"));
    EXPECT_EQ(agent->read_text(), forwarded(dialog.dialog_index, "logged", "null"));
    const std::vector<std::string> records = chat_records();
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records.back().starts_with("访客发言|")) << records.back();
    EXPECT_TRUE(records.back().ends_with("|logged"));
    for (const std::string& r : records) EXPECT_FALSE(r.ends_with("|hello") || r.ends_with("|hi")) << r;
}

// The console takes a refused reconnect's answer as its only sign of refusal, so it comes at once,
// also to an address whose logins are being slowed down.
TEST_F(DeliveryTest, ARefusedAgentReconnectIsAnsweredAtOnceEvenWhileLoginsWait) {
    add_agent("a01");
    server().on_loop([](core::Services& s) { s.chat.login_throttle = chat::LoginThrottle({{1, 1h, 16}, 1h, 1h}); });
    Client agent = agent_socket("a01", "127.0.0.2");
    agent->send_text(R"({"type": "first_connect", "password": "guess"})");
    EXPECT_EQ(agent->read_text(), refused_login);
    Client console = agent_socket("a01", "127.0.0.2");
    console->send_text(R"({"type": "reconnect", "support_index": "1", "client_token": "20250301_090000|00"})");
    EXPECT_EQ(console->read_text(), refused_login);
}

}  // namespace
