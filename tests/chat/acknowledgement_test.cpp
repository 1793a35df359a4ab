// Delivery by acknowledgement, for pages that opt in: numbered messages, the server's cumulative
// acks, messages kept until the receiving page acknowledges and sent again when the dialog or the
// login is taken up, failures told to the sender, dead connections closed, agents' logins awaited
// after a drop, and dialogs ended when their visitor moves.
#include "chat_fixture.hpp"

#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace {

using namespace chat_test;
using namespace std::chrono_literals;

const std::string served = R"({"type": "served"})";

std::string vchat(int id, const std::string& msg) {
    return R"({"type": "chat", "keyword": null, "msg": ")" + msg + R"(", "id": )" + std::to_string(id) + "}";
}
std::string areply(const std::string& dialog, int id, const std::string& msg) {
    return R"({"type": "chat", "dialog_index": ")" + dialog + R"(", "msg": ")" + msg + R"(", "id": )" +
           std::to_string(id) + "}";
}
std::string ack(const std::string& dialog, int id) {
    return R"({"type": "ack", "acks": {")" + dialog + R"(": )" + std::to_string(id) + "}}";
}
// What an agent page that acknowledges receives for a visitor message.
std::string to_agent(const std::string& dialog, int id, const std::string& msg) {
    return R"({"type": "chat", "dialog_index": ")" + dialog + R"(", "msg": ")" + msg + R"(", "auto_answer": null, "id": )" +
           std::to_string(id) + "}";
}
// What an item page that acknowledges receives for an agent reply.
std::string to_visitor(int id, const std::string& msg) {
    return R"({"type": "chat", "msg": ")" + msg + R"(", "id": )" + std::to_string(id) + "}";
}
std::string failed(const std::string& dialog, const std::string& ids, const std::string& reason) {
    return R"({"type": "failed", "dialog_index": ")" + dialog + R"(", "ids": [)" + ids + R"(], "reason": ")" + reason +
           "\"}";
}

class AckTest : public ChatTest {
protected:
    // An agent page that acknowledges, logged in.
    Client opted_agent(const std::string& id, Login* login_out = nullptr) {
        Client socket = agent_socket(id);
        socket->send_text(R"({"type": "first_connect", "password": "pw", "ack": {}})");
        const text::Value reply = text::read_json(socket->read_text());
        if (login_out) {
            login_out->support_index = reply.as_table().find("support_index")->as_string();
            login_out->client_token = reply.as_table().find("client_token")->as_string();
            login_out->connect_time = login_out->client_token.substr(0, login_out->client_token.find('|'));
        }
        return socket;
    }
    Client agent_taking_up(const std::string& id, const Login& login, const std::string& acks_json) {
        Client socket = agent_socket(id);
        socket->send_text(R"({"type": "reconnect", "support_index": ")" + login.support_index +
                          R"(", "client_token": ")" + login.client_token + R"(", "ack": )" + acks_json + "}");
        return socket;
    }
    // An item page that acknowledges, with a new dialog; `agent` (when given) takes it.
    Client opted_visitor(test::WsClient* agent, FirstReply* reply_out = nullptr) {
        Client visitor = visitor_socket("tea");
        visitor->send_text(R"({"type": "first_connect", "ack": 0})");
        const text::Table reply = text::read_json(visitor->read_text()).as_table();
        FirstReply first{reply.find("dialog_index")->as_string(), reply.find("client_token")->as_string()};
        if (agent) {
            expect_offer(*agent, first.dialog_index, "tea");
            EXPECT_EQ(visitor->read_text(), served);
        }
        if (reply_out) *reply_out = first;
        return visitor;
    }
    Client visitor_taking_up(const FirstReply& dialog, int received) {
        Client visitor = visitor_socket("tea");
        visitor->send_text(R"({"type": "reconnect", "dialog_index": ")" + dialog.dialog_index +
                           R"(", "client_token": ")" + dialog.client_token + R"(", "ack": )" + std::to_string(received) +
                           "}");
        return visitor;
    }

    void set_policy(const std::function<void(chat::DeliveryPolicy&)>& change) {
        server().on_loop([&](core::Services& s) { change(s.chat.delivery_policy); });
    }

    std::vector<std::string> records_of(const std::string& kind) {
        std::vector<std::string> out;
        for (const std::string& r : chat_records())
            if (r.starts_with(kind)) out.push_back(r.substr(r.rfind('|') + 1));
        return out;
    }
};

// Several messages in one loop turn: one cumulative ack to the sender, each forwarded with its
// number, and each recorded only when the receiving page acknowledges it, in order. Both ways.
TEST_F(AckTest, MessagesAreAcknowledgedOncePerTurnAndRecordedWhenTheReceiverAcknowledges) {
    add_item("tea", "");
    add_agent("a01");
    Client agent = opted_agent("a01");
    FirstReply dialog;
    Client visitor = opted_visitor(agent.get(), &dialog);
    const std::string& d = dialog.dialog_index;

    visitor->send_texts_at_once({vchat(1, "v1"), vchat(2, "v2"), vchat(3, "v3")});
    EXPECT_EQ(visitor->read_text(), ack(d, 3));
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(agent->read_text(), to_agent(d, id, "v" + std::to_string(id)));
    EXPECT_TRUE(visitor->silent()) << "one ack frame for the three";
    EXPECT_TRUE(records_of("访客发言|").empty()) << "nothing is recorded before the agent page has it";
    agent->send_text(ack(d, 2));
    EXPECT_TRUE(agent->silent());
    agent->send_text(ack(d, 3));
    EXPECT_TRUE(agent->silent());
    EXPECT_EQ(records_of("访客发言|"), (std::vector<std::string>{"v1", "v2", "v3"}));

    agent->send_texts_at_once({areply(d, 1, "r1"), areply(d, 2, "r2"), areply(d, 3, "r3")});
    EXPECT_EQ(agent->read_text(), ack(d, 3));
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(visitor->read_text(), to_visitor(id, "r" + std::to_string(id)));
    EXPECT_TRUE(agent->silent());
    EXPECT_TRUE(records_of("客服发言|").empty());
    visitor->send_text(ack(d, 3));
    EXPECT_EQ(records_of("客服发言|"), (std::vector<std::string>{"r1", "r2", "r3"}));
    server().on_loop([](core::Services& s) {
        EXPECT_EQ(s.chat.kept_replies.bytes(), 0u);
        EXPECT_EQ(s.chat.kept_visitor_messages.bytes(), 0u);
    });
}

// A page that sends again soon after an ack gets its next ack once the spacing has passed, one
// cumulative frame for what it sent meanwhile; its messages are forwarded at once all the same.
TEST_F(AckTest, AFastSenderGetsOneAckPerSpacingForWhatItSentMeanwhile) {
    add_item("tea", "");
    add_agent("a01");
    set_policy([](chat::DeliveryPolicy& p) { p.ack_spacing = 3s; });
    Client agent = opted_agent("a01");
    FirstReply dialog;
    Client visitor = opted_visitor(agent.get(), &dialog);
    const std::string& d = dialog.dialog_index;

    const auto start = std::chrono::steady_clock::now();
    visitor->send_text(vchat(1, "v1"));
    EXPECT_EQ(visitor->read_text(), ack(d, 1)) << "the first at once";
    EXPECT_EQ(agent->read_text(), to_agent(d, 1, "v1"));
    visitor->send_text(vchat(2, "v2"));
    EXPECT_EQ(agent->read_text(), to_agent(d, 2, "v2"));
    visitor->send_text(vchat(3, "v3"));
    EXPECT_EQ(agent->read_text(), to_agent(d, 3, "v3"));
    EXPECT_EQ(visitor->read_text(10000ms), ack(d, 3)) << "one frame for the two";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(visitor->silent());
}

// Many connections whose held acks fall due together (they were acknowledged together) each
// get theirs, more than the server sends in one go.
TEST_F(AckTest, HeldAcksThatFallDueTogetherAllGoOut) {
    add_item("tea", "");
    add_agent("a01");
    set_policy([](chat::DeliveryPolicy& p) { p.ack_spacing = 2s; });
    Client agent = opted_agent("a01");
    std::vector<Client> visitors;
    std::vector<std::string> dialogs;
    for (int i = 0; i < 40; ++i) {
        FirstReply dialog;
        visitors.push_back(opted_visitor(agent.get(), &dialog));
        dialogs.push_back(dialog.dialog_index);
    }
    for (std::size_t i = 0; i < visitors.size(); ++i) {
        visitors[i]->send_text(vchat(1, "first"));
        EXPECT_EQ(visitors[i]->read_text(), ack(dialogs[i], 1));
        EXPECT_EQ(agent->read_text(), to_agent(dialogs[i], 1, "first"));
    }
    for (std::size_t i = 0; i < visitors.size(); ++i) {
        visitors[i]->send_text(vchat(2, "second"));
        EXPECT_EQ(agent->read_text(), to_agent(dialogs[i], 2, "second"));
    }
    for (std::size_t i = 0; i < visitors.size(); ++i) EXPECT_EQ(visitors[i]->read_text(10000ms), ack(dialogs[i], 2));
}

// A message sent again (its number not above the highest taken) is acknowledged again and goes
// no further, from either side.
TEST_F(AckTest, ARepeatIsAcknowledgedAgainButNeitherForwardedNorRecorded) {
    add_item("tea", "");
    add_agent("a01");
    Client agent = opted_agent("a01");
    FirstReply dialog;
    Client visitor = opted_visitor(agent.get(), &dialog);
    const std::string& d = dialog.dialog_index;

    visitor->send_text(vchat(1, "once"));
    EXPECT_EQ(visitor->read_text(), ack(d, 1));
    EXPECT_EQ(agent->read_text(), to_agent(d, 1, "once"));
    visitor->send_texts_at_once({vchat(1, "once"), vchat(2, "twice")});
    EXPECT_EQ(visitor->read_text(), ack(d, 2));
    EXPECT_EQ(agent->read_text(), to_agent(d, 2, "twice"));
    visitor->send_text(vchat(2, "twice"));
    EXPECT_EQ(visitor->read_text(), ack(d, 2));
    EXPECT_TRUE(agent->silent());
    agent->send_text(ack(d, 2));

    agent->send_text(areply(d, 1, "r"));
    EXPECT_EQ(agent->read_text(), ack(d, 1));
    EXPECT_EQ(visitor->read_text(), to_visitor(1, "r"));
    agent->send_text(areply(d, 1, "r"));
    EXPECT_EQ(agent->read_text(), ack(d, 1));
    EXPECT_TRUE(visitor->silent());
    visitor->send_text(ack(d, 1));
    EXPECT_EQ(records_of("访客发言|"), (std::vector<std::string>{"once", "twice"}));
    EXPECT_EQ(records_of("客服发言|"), (std::vector<std::string>{"r"}));
}

// The item page's connection dies with replies unacknowledged: the page that takes the dialog up
// says what it has; that is recorded, the rest comes again with its numbers, before a new reply.
TEST_F(AckTest, RepliesUnacknowledgedByADeadVisitorConnectionComeAgainOnTakeUp) {
    add_item("tea", "");
    add_agent("a01");
    Client agent = opted_agent("a01");
    FirstReply dialog;
    Client visitor = opted_visitor(agent.get(), &dialog);
    const std::string& d = dialog.dialog_index;
    visitor->send_text(vchat(1, "hello"));
    EXPECT_EQ(visitor->read_text(), ack(d, 1));

    agent->send_texts_at_once({areply(d, 1, "a"), areply(d, 2, "b"), areply(d, 3, "c")});
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(visitor->read_text(), to_visitor(id, std::string(1, char('a' + id - 1))));
    visitor->send_text(ack(d, 1));
    visitor->drop();
    wait_until_visitor_removed(d);
    agent->send_text(areply(d, 4, "d"));  // written while nobody holds the dialog

    Client back = visitor_taking_up(dialog, 2);
    EXPECT_EQ(back->read_text(), ack(d, 1)) << "what the server took from the visitor";
    EXPECT_EQ(back->read_text(), served);
    EXPECT_EQ(back->read_text(), to_visitor(3, "c"));
    EXPECT_EQ(back->read_text(), to_visitor(4, "d"));
    agent->send_text(areply(d, 5, "e"));
    EXPECT_EQ(back->read_text(), to_visitor(5, "e"));
    EXPECT_EQ(records_of("客服发言|"), (std::vector<std::string>{"a", "b"}));
    back->send_text(ack(d, 5));
    EXPECT_EQ(records_of("客服发言|"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// The agent page's connection drops: the visitor's messages written meanwhile are acknowledged
// and kept; the console that takes the login up gets, once and in order, what it did not have.
TEST_F(AckTest, VisitorMessagesUnacknowledgedByADroppedAgentComeAgainOnTakeUp) {
    add_item("tea", "");
    add_agent("a01");
    Login login;
    Client agent = opted_agent("a01", &login);
    FirstReply dialog;
    Client visitor = opted_visitor(agent.get(), &dialog);
    const std::string& d = dialog.dialog_index;

    visitor->send_texts_at_once({vchat(1, "m1"), vchat(2, "m2")});
    EXPECT_EQ(visitor->read_text(), ack(d, 2));
    EXPECT_EQ(agent->read_text(), to_agent(d, 1, "m1"));
    EXPECT_EQ(agent->read_text(), to_agent(d, 2, "m2"));
    agent->send_text(ack(d, 1));
    agent->drop();
    wait_until_agent_removed(login.support_index);
    visitor->send_text(vchat(3, "m3"));
    EXPECT_EQ(visitor->read_text(), ack(d, 3)) << "kept for the agent's return";

    Client back = agent_taking_up("a01", login, R"({")" + d + R"(": 2})");
    EXPECT_EQ(back->read_text(), ack(d, 0)) << "what the server took from the agent";
    EXPECT_EQ(back->read_text(), to_agent(d, 3, "m3"));
    EXPECT_TRUE(back->silent());
    EXPECT_TRUE(visitor->silent()) << "no failure, no notice";
    back->send_text(ack(d, 3));
    EXPECT_EQ(records_of("访客发言|"), (std::vector<std::string>{"m1", "m2", "m3"}));
}

// A connection holding a message unacknowledged past the bound is closed; the message stays kept
// for the next connection of the dialog.
TEST_F(AckTest, AConnectionThatDoesNotAcknowledgeIsClosedAndItsMessagesStay) {
    add_item("tea", "");
    add_agent("a01");
    Client agent = opted_agent("a01");
    FirstReply dialog;
    Client visitor = opted_visitor(agent.get(), &dialog);
    const std::string& d = dialog.dialog_index;
    set_policy([](chat::DeliveryPolicy& p) { p.unacknowledged_limit = 300ms; });

    agent->send_text(areply(d, 1, "unheard"));
    EXPECT_EQ(visitor->read_text(), to_visitor(1, "unheard"));
    const test::WsEvent closed = visitor->read(10s);
    EXPECT_EQ(closed.kind, test::WsEvent::closed);
    EXPECT_EQ(closed.close_code, 4000);
    EXPECT_EQ(closed.data, "unacknowledged");
    EXPECT_TRUE(records_of("客服发言|").empty());

    // Long enough for a loaded machine to carry the acknowledgement within it.
    set_policy([](chat::DeliveryPolicy& p) { p.unacknowledged_limit = 2s; });
    Client back = visitor_taking_up(dialog, 0);
    EXPECT_EQ(back->read_text(), ack(d, 0));
    EXPECT_EQ(back->read_text(), served);
    EXPECT_EQ(back->read_text(), to_visitor(1, "unheard"));
    back->send_text(ack(d, 1));
    EXPECT_EQ(records_of("客服发言|"), (std::vector<std::string>{"unheard"}));
    EXPECT_EQ(back->read(3s).kind, test::WsEvent::timeout) << "an acknowledging connection stays open";
}

// An agent connection that drops is awaited for the long wait, one that the console closed for the
// short one; when the wait ends first, the visitor is told that its kept messages were not delivered.
TEST_F(AckTest, ADroppedAgentIsAwaitedLongerThanOneThatClosed) {
    add_item("tea", "");
    const struct {
        const char* name;
        bool console_closes;
        bool long_wait_for_drops;  // else for closes
        bool given_up;
    } cases[] = {
        {"a drop, awaited long: kept", false, true, false},
        {"a drop, awaited briefly: given up", false, false, true},
        {"a close, awaited briefly: given up", true, true, true},
        {"a close, awaited long: kept", true, false, false},
    };
    for (const auto& c : cases) {
        restart();
        add_agent("a01");
        set_policy([&](chat::DeliveryPolicy& p) {
            p.dropped_agent_wait = c.long_wait_for_drops ? std::chrono::hours(1) : std::chrono::milliseconds(200);
            p.closed_agent_wait = c.long_wait_for_drops ? std::chrono::milliseconds(200) : std::chrono::hours(1);
        });
        Login login;
        Client agent = opted_agent("a01", &login);
        FirstReply dialog;
        Client visitor = opted_visitor(agent.get(), &dialog);
        const std::string& d = dialog.dialog_index;
        if (c.console_closes) agent->close(); else agent->drop();
        wait_until_agent_removed(login.support_index);

        visitor->send_text(vchat(1, "waiting"));
        EXPECT_EQ(visitor->read_text(), ack(d, 1)) << c.name;
        if (c.given_up) {
            EXPECT_EQ(visitor->read_text(), failed(d, "1", "offline")) << c.name;
            continue;
        }
        EXPECT_TRUE(visitor->silent(500ms)) << c.name;
        Client back = agent_taking_up("a01", login, "{}");
        EXPECT_EQ(back->read_text(), ack(d, 0)) << c.name;
        EXPECT_EQ(back->read_text(), to_agent(d, 1, "waiting")) << c.name;
    }
}

// The agent page learns which replies the server gives up: the 51st for a visitor who is away.
TEST_F(AckTest, TheReplyBeyondTheKeptBoundIsFailedToTheAgent) {
    add_item("tea", "");
    add_agent("a01");
    Client agent = opted_agent("a01");
    FirstReply dialog;
    Client visitor = opted_visitor(agent.get(), &dialog);
    const std::string& d = dialog.dialog_index;
    visitor->close();
    wait_until_visitor_removed(d);

    std::vector<std::string> replies;
    for (int id = 1; id <= 51; ++id) replies.push_back(areply(d, id, "r" + std::to_string(id)));
    agent->send_texts_at_once(replies);
    // Cumulative acks (the replies may arrive over several loop turns) and the one failure.
    std::vector<std::string> failures;
    std::string last_ack;
    while (last_ack != ack(d, 51) || failures.empty()) {
        const std::string answer = agent->read_text();
        (answer.starts_with(R"({"type": "ack")") ? last_ack : failures.emplace_back()) = answer;
    }
    EXPECT_EQ(failures, (std::vector<std::string>{failed(d, "51", "full")}));
    EXPECT_TRUE(agent->silent());

    Client back = visitor_taking_up(dialog, 0);
    EXPECT_EQ(back->read_text(), ack(d, 0));
    EXPECT_EQ(back->read_text(), served);
    for (int id = 1; id <= 50; ++id) EXPECT_EQ(back->read_text(), to_visitor(id, "r" + std::to_string(id)));
    EXPECT_TRUE(back->silent());
}

// A visitor who moves to a new dialog ends the old one for its agent: the agent is told, the reply
// it had not yet delivered and any it writes there later are failed and never reach the visitor.
TEST_F(AckTest, AVisitorMovingToANewDialogEndsTheOldOneForItsAgent) {
    add_item("tea", "");
    add_agent("a01");
    add_agent("b02");
    Client first_agent = opted_agent("a01");
    Client second_agent = opted_agent("b02");
    FirstReply old_dialog;
    Client visitor = opted_visitor(first_agent.get(), &old_dialog);
    const std::string& d = old_dialog.dialog_index;
    first_agent->send_text(areply(d, 1, "unacknowledged"));
    EXPECT_EQ(first_agent->read_text(), ack(d, 1));
    EXPECT_EQ(visitor->read_text(), to_visitor(1, "unacknowledged"));

    visitor->send_text(R"({"type": "first_connect", "ack": 0})");
    const std::string new_dialog = text::read_json(visitor->read_text()).as_table().find("dialog_index")->as_string();
    expect_offer(*second_agent, new_dialog, "tea");
    EXPECT_EQ(visitor->read_text(), served);
    const std::set<std::string> told{first_agent->read_text(), first_agent->read_text()};
    EXPECT_EQ(told, (std::set<std::string>{failed(d, "1", "ended"),
                                           R"({"type": "ended", "dialog_index": ")" + d + R"(", "reason": "handed_over"})"}));

    first_agent->send_text(areply(d, 2, "too late"));
    const std::set<std::string> refused{first_agent->read_text(), first_agent->read_text()};
    EXPECT_EQ(refused, (std::set<std::string>{ack(d, 2), failed(d, "2", "ended")}));
    visitor->send_text(vchat(1, "to the new agent"));
    EXPECT_EQ(visitor->read_text(), ack(new_dialog, 1));
    EXPECT_EQ(second_agent->read_text(), to_agent(new_dialog, 1, "to the new agent"));
    EXPECT_TRUE(visitor->silent()) << "nothing of the old dialog reaches the visitor";
    EXPECT_TRUE(records_of("客服发言|").empty());
}

// A page without numbers is served as before; the agent page that acknowledges still gets its
// messages numbered, and the record waits for its acknowledgement.
TEST_F(AckTest, AVisitorPageWithoutNumbersGetsNoAcknowledgements) {
    add_item("tea", "");
    add_agent("a01");
    Client agent = opted_agent("a01");
    Client visitor = visitor_socket("tea");
    const FirstReply dialog = first_connect(*visitor);
    expect_offer(*agent, dialog.dialog_index, "tea");
    visitor->send_text(chat_text("null", R"("plain")"));
    EXPECT_EQ(agent->read_text(), to_agent(dialog.dialog_index, 1, "plain"));
    EXPECT_TRUE(visitor->silent()) << "no ack, no served";
    EXPECT_TRUE(records_of("访客发言|").empty());
    agent->send_text(ack(dialog.dialog_index, 1));
    EXPECT_EQ(records_of("访客发言|"), (std::vector<std::string>{"plain"}));

    agent->send_text(areply(dialog.dialog_index, 1, "plain reply"));
    EXPECT_EQ(agent->read_text(), ack(dialog.dialog_index, 1));
    EXPECT_EQ(visitor->read_text(), "plain reply");
    EXPECT_EQ(records_of("客服发言|"), (std::vector<std::string>{"plain reply"}));
}

// Replies kept for an away visitor are being delivered when the agent writes again: the new
// reply comes after them, numbered on.
TEST_F(AckTest, ANewReplyNeverOvertakesKeptRepliesBeingDelivered) {
    add_item("tea", "");
    add_agent("a01");
    Client agent = opted_agent("a01");
    FirstReply dialog;
    Client visitor = opted_visitor(agent.get(), &dialog);
    const std::string& d = dialog.dialog_index;
    visitor->drop();
    wait_until_visitor_removed(d);
    std::vector<std::string> replies;
    for (int id = 1; id <= 20; ++id) replies.push_back(areply(d, id, "kept" + std::to_string(id)));
    agent->send_texts_at_once(replies);
    EXPECT_EQ(agent->read_text(), ack(d, 20));

    Client back = visitor_taking_up(dialog, 0);
    agent->send_text(areply(d, 21, "new"));
    EXPECT_EQ(back->read_text(), ack(d, 0));
    EXPECT_EQ(back->read_text(), served);
    for (int id = 1; id <= 20; ++id) EXPECT_EQ(back->read_text(), to_visitor(id, "kept" + std::to_string(id)));
    EXPECT_EQ(back->read_text(), to_visitor(21, "new"));
    back->send_text(ack(d, 21));
    const std::vector<std::string> recorded = records_of("客服发言|");
    ASSERT_EQ(recorded.size(), 21u);
    EXPECT_EQ(recorded.back(), "new");
}

}  // namespace
