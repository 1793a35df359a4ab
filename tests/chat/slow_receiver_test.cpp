// What one connection holds cannot hold up others: a visitor that does not read is dropped while
// its agent's other dialogs go on, and a message waiting for its address's log share is let go
// when its visitor leaves.
#include "chat_fixture.hpp"

#include "support/raw_socket.hpp"

#include <chrono>
#include <functional>

namespace {

using namespace chat_test;
using namespace std::chrono_literals;

// A masked client text frame (mask 0, so the payload goes as it is) of under 126 bytes.
std::string small_text_frame(const std::string& payload) {
    return std::string{'\x81', static_cast<char>(0x80 | payload.size())} + std::string(4, '\0') + payload;
}

TEST_F(ChatTest, AVisitorThatDoesNotReadIsDroppedWhileItsAgentsOtherDialogIsAnswered) {
    add_agent("a01");
    Client agent = logged_in_agent("a01");
    FirstReply polite_dialog;
    Client polite = served_visitor(*agent, "tea", &polite_dialog);

    // A visitor with a small receive buffer that never reads.
    test::RawSocket stuck(port(), "", 4096);
    stuck.send("GET /item/tea/chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
               small_text_frame(R"({"type": "first_connect"})"));
    EXPECT_EQ(agent->read_text(), "__test__");
    const text::Value offer = text::read_json(agent->read_text());
    const std::string stuck_dialog = offer.as_table().find("dialog_index")->as_string();

    // More than the system's socket buffers and the connection's queue take together.
    const std::string big_reply = reply_text(stuck_dialog, '"' + std::string(1024 * 1024, 'x') + '"');
    for (int i = 0; i < 12; ++i) agent->send_text(big_reply);
    const auto replied = std::chrono::steady_clock::now();
    agent->send_text(reply_text(polite_dialog.dialog_index, R"("right away")"));
    EXPECT_EQ(polite->read_text(5s), "right away");
    EXPECT_LT(std::chrono::steady_clock::now() - replied, 1s);

    wait_until_visitor_removed(stuck_dialog);
    polite->send_text(chat_text(R"("发货")", R"("still here")"));
    EXPECT_NE(agent->read_text().find("still here"), std::string::npos);
}

TEST_F(ChatTest, AMessageWaitingForItsLogShareIsLetGoWhenItsVisitorLeaves) {
    add_agent("a01");
    Client agent = logged_in_agent("a01");
    // 100 bytes of log per ten minutes and address: a message of 200 bytes waits about ten minutes.
    server().on_loop([](core::Services& s) { s.store.log_shares = store::AddressMeter({100, 10min, 16}); });
    struct Case {
        const char* source;
        std::function<void(test::WsClient&)> leave;
    } cases[] = {
        {"127.0.0.2", [](test::WsClient& visitor) { visitor.close(); }},
        {"127.0.0.3", [](test::WsClient& visitor) { visitor.drop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Client visitor = visitor_socket("tea", c.source);
        FirstReply reply = first_connect(*visitor);
        expect_offer(*agent, reply.dialog_index, "tea");
        visitor->send_text(chat_text("null", '"' + std::string(200, 'w') + '"'));
        ASSERT_TRUE(agent->silent(300ms));  // it waits
        c.leave(*visitor);
        // Let go at once, not after its wait.
        wait_until_visitor_removed(reply.dialog_index);
        EXPECT_TRUE(agent->silent());
    }
    for (const std::string& record : chat_records()) EXPECT_EQ(record.find("访客发言"), std::string::npos) << record;
}

}  // namespace
