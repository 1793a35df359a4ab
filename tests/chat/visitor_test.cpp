// The visitor's socket: dialogs, agent search in turn, late assignment, forwarding and records.
#include "chat_fixture.hpp"

#include "chat/item_chat.hpp"
#include "chat/token.hpp"

#include <chrono>
#include <thread>

namespace {

using namespace chat_test;
using namespace std::chrono_literals;
using Order = std::vector<std::string>;

// Builds the exact text an agent receives for one visitor message. The index is put in quotes
// here, while msg_json and answer_json go in as raw JSON, so callers quote text themselves and
// pass a bare null for "no answer".
std::string forwarded(const std::string& dialog_index, const std::string& msg_json, const std::string& answer_json) {
    return R"({"type": "chat", "dialog_index": ")" + dialog_index + R"(", "msg": )" + msg_json +
           R"(, "auto_answer": )" + answer_json + "}";
}

TEST_F(ChatTest, WithoutAgentsTheVisitorIsToldAndTheIndexIsUsedUp) {
    std::string token;
    // The expected client token below is computed from the server's token, so that token is copied
    // out first, on the server's loop.
    server().on_loop([&](core::Services& s) { token = s.store.token; });
    Client visitor = visitor_socket("tea");
    visitor->send_text(R"({"type": "first_connect"})");
    EXPECT_EQ(visitor->read_text(),
              R"({"dialog_index": "1", "client_token": ")" + chat::visitor_client_token(token, "1") + "\"}");
    EXPECT_EQ(visitor->read_text(), offline);

    Client other = visitor_socket("tea");
    // Index "1" was spent although no agent took the dialog, so a second connection gets "2".
    EXPECT_EQ(first_connect(*other).dialog_index, "2");
    EXPECT_EQ(other->read_text(), offline);
    // No agent logged in and no dialog was assigned, so there is neither a turn order nor a
    // record.
    EXPECT_TRUE(turn_order().empty());
    EXPECT_TRUE(chat_records().empty());
}

TEST_F(ChatTest, ASecondFirstConnectOnOneConnectionKeepsOnlyItsLatestDialogOnClose) {
    Client visitor = visitor_socket("tea");
    first_connect(*visitor);
    // Each first_connect is followed by the offline notice. It has to be read off here, or the
    // next first_connect would take it for its own reply.
    visitor->read_text();
    first_connect(*visitor);
    visitor->read_text();
    server().on_loop([](core::Services& s) {
        // Checked for null first, because two absent entries would also compare equal in the next
        // line.
        ASSERT_NE(s.chat.dialog_customers.find("1"), nullptr);
        EXPECT_EQ(s.chat.dialog_customers.find("1"), s.chat.dialog_customers.find("2"));
    });
    visitor->close();
    // The server handles the close in its own time, so the table is only looked at once the entry
    // is gone.
    wait_until_visitor_removed("2");
    server().on_loop([](core::Services& s) { EXPECT_EQ(s.chat.dialog_customers.find("2"), nullptr); });
}

TEST_F(ChatTest, NewDialogsGoToTheAgentsInTurn) {
    for (const char* id : {"a01", "b02", "c03"}) add_agent(id);
    Login la, lb, lc;
    Client a = logged_in_agent("a01", &la), b = logged_in_agent("b02", &lb), c = logged_in_agent("c03", &lc);
    // Plain pointers let the table below pick an agent by number; a, b and c keep the clients
    // alive for the whole test.
    test::WsClient* agents[] = {a.get(), b.get(), c.get()};
    const struct {
        int taker;
        // The agents hold support indexes "1", "2" and "3" in login order. Whoever takes a dialog
        // moves to the end: 1,2,3 becomes 2,3,1 after the first dialog, and the fourth dialog
        // comes round to the first agent again.
        Order order_after;
    } turns[] = {{0, {"2", "3", "1"}}, {1, {"3", "1", "2"}}, {2, {"1", "2", "3"}}, {0, {"2", "3", "1"}}};

    // Keeps every visitor's socket open until the end, so no dialog ends while later ones are
    // being handed out.
    std::vector<Client> visitors;
    for (std::size_t i = 0; i < std::size(turns); ++i) {
        visitors.push_back(visitor_socket("tea"));
        FirstReply reply = first_connect(*visitors.back());
        EXPECT_EQ(reply.dialog_index, std::to_string(i + 1));
        expect_offer(*agents[turns[i].taker], reply.dialog_index, "tea");
        for (int other = 0; other < 3; ++other) {
            if (other == turns[i].taker) continue;
            // The agents not in turn must receive nothing at all, not even a probe.
            EXPECT_TRUE(agents[other]->silent(50ms)) << "dialog " << i + 1;
        }
        EXPECT_TRUE(visitors.back()->silent(50ms));
        EXPECT_EQ(turn_order(), turns[i].order_after);
    }
    const std::string start = server_start_time();
    const std::vector<std::string> records = chat_records();
    // Three logins followed by four dialogs, so the dialog records start at position 3.
    ASSERT_EQ(records.size(), 7u);
    // The fields are the kind of record, the agent, the agent's login time, the visitor (server
    // start time, underscore, dialog index) and the item.
    EXPECT_EQ(records[3], "新的对话|a01|" + la.connect_time + "|" + start + "_1|tea");
    EXPECT_EQ(records[4], "新的对话|b02|" + lb.connect_time + "|" + start + "_2|tea");
    EXPECT_EQ(records[5], "新的对话|c03|" + lc.connect_time + "|" + start + "_3|tea");
    EXPECT_EQ(records[6], "新的对话|a01|" + la.connect_time + "|" + start + "_4|tea");
}

TEST_F(ChatTest, AClosedAgentStillRegisteredIsPassedOverAndMovedBack) {
    for (const char* id : {"a01", "b02", "c03"}) add_agent(id);
    Client a = logged_in_agent("a01");
    Client b = logged_in_agent("b02");
    Client c = logged_in_agent("c03");
    // A second login on the same connection adds index "4" without taking "1" away, so the table
    // now names this connection twice.
    EXPECT_EQ(login(*a).support_index, "4");  // a holds "1" and "4"

    // While the connection object lives, its earlier login stays registered after the close.
    std::shared_ptr<chat::support_qa> kept;
    // The table holds its connections weakly. This shared pointer keeps the object alive past the
    // close, and with it the entry "1".
    server().on_loop([&](core::Services& s) { kept = s.chat.supports.find("1"); });
    a->close();
    wait_until_agent_removed("4");  // its current login
    // Closing removed only "4", the current login. The earlier "1" still stands first and will be
    // tried first.
    EXPECT_EQ(turn_order(), (Order{"1", "2", "3"}));

    Client visitor = visitor_socket("tea");
    FirstReply reply = first_connect(*visitor);
    expect_offer(*b, reply.dialog_index, "tea");
    EXPECT_TRUE(c->silent(50ms));
    // Traced from 1,2,3: the closed "1" is passed over and moved back, giving 2,3,1; then "2"
    // takes the dialog and moves back, giving 3,1,2.
    EXPECT_EQ(turn_order(), (Order{"3", "1", "2"}));
    // The reference is dropped on the loop, so if it is the last one the connection object is
    // destroyed there and not on the test's thread. Entry "1" then lapses.
    server().on_loop([&](core::Services&) { kept.reset(); });
    EXPECT_EQ(turn_order(), (Order{"3", "2"}));
}

TEST_F(ChatTest, AnOfferThatCannotBeMadeClosesTheVisitorAndAsksNoFurtherAgent) {
    add_agent("a01");
    add_agent("b02");
    Client a = logged_in_agent("a01");
    Client b = logged_in_agent("b02");

    // A chat before any dialog: the agent passes its probe, but the offer has no dialog index.
    Client visitor = visitor_socket("tea");
    // No first_connect was sent, so this connection has no dialog index when the message starts
    // the search for an agent.
    visitor->send_text(chat_text(R"("k")", R"("hi")"));
    EXPECT_EQ(a->read_text(), "__test__");
    EXPECT_EQ(visitor->read_text(), "服务端异常, 请刷新页面!");
    test::WsEvent closed = visitor->read();
    EXPECT_EQ(closed.kind, test::WsEvent::closed);
    // 1008 is the WebSocket close code for a policy violation.
    EXPECT_EQ(closed.close_code, 1008);
    EXPECT_EQ(closed.data, "服务端异常");
    EXPECT_TRUE(a->silent(50ms));
    // The search ends with the failed offer: the second agent is not even probed.
    EXPECT_TRUE(b->silent(50ms));
    // The first agent has used its turn although its offer failed, so it stands behind the second.
    EXPECT_EQ(turn_order(), (Order{"2", "1"}));
    EXPECT_EQ(chat_records().size(), 2u);  // the two logins
}

TEST_F(ChatTest, LateAssignmentPausesThenForwardsTheMessage) {
    // The table maps a keyword to its automatic answer; the keyword sent below therefore adds that
    // answer to the forwarded message.
    add_item("tea", "[\"自动回复\"]\n\"发货\" = \"明天发货\"\n");
    Client visitor = visitor_socket("tea");
    first_connect(*visitor);
    EXPECT_EQ(visitor->read_text(), offline);
    // With no agent present this message is answered with the notice and not kept: the first chat
    // the agent reads later is "hi", not "lost".
    visitor->send_text(chat_text(R"("发货")", R"("lost")"));
    EXPECT_EQ(visitor->read_text(), offline);

    add_agent("a01");
    Login l;
    Client agent = logged_in_agent("a01", &l);
    // The dialog still has no agent, so this message starts a new search. The agent first gets the
    // offer for dialog "1" and then, after a pause, the message itself.
    visitor->send_text(chat_text(R"("发货")", R"("hi")"));
    expect_offer(*agent, "1", "tea");
    const auto offered = std::chrono::steady_clock::now();
    EXPECT_EQ(agent->read_text(), forwarded("1", R"("hi")", R"("明天发货")"));
    // The clock starts only after the offer has been read, when part of the one-second pause may
    // be over, hence 900ms and not the full second.
    EXPECT_GE(std::chrono::steady_clock::now() - offered, 900ms);
    EXPECT_TRUE(visitor->silent(50ms));

    const std::string visitor_id = server_start_time() + "_1";
    const std::vector<std::string> records = chat_records();
    // The login, the dialog and one message. The message sent while nobody was there left no
    // record.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1], "新的对话|a01|" + l.connect_time + "|" + visitor_id + "|tea");
    EXPECT_EQ(records[2], "访客发言|a01|" + l.connect_time + "|" + visitor_id + "|hi");

    // Now served: the next message goes straight to the agent.
    visitor->send_text(chat_text(R"("x")", R"("again")"));
    // The 200ms limit is far below the pause, so a message that waited again would fail here. The
    // keyword "x" has no answer, which is sent as null.
    EXPECT_EQ(agent->read_text(200ms), forwarded("1", R"("again")", "null"));
}

TEST_F(ChatTest, LateAssignmentWhoseForwardingFailsTellsTheVisitor) {
    add_item("tea", "");
    auto [visitor, agent] = unserved_visitor_then_agent("tea");
    // A lone surrogate is valid as a JSON escape but has no UTF-8 form, so the message can be read
    // but not written out for the agent. The offer carries no message text and still goes through.
    visitor->send_text(chat_text("null", R"("\ud800")"));
    expect_offer(*agent, "1", "tea");
    EXPECT_EQ(visitor->read_text(), offline);
    EXPECT_TRUE(agent->silent(50ms));

    // The failed forward did not undo the assignment: the next message arrives without another
    // offer and without the pause.
    visitor->send_text(chat_text("null", R"("ok")"));
    EXPECT_EQ(agent->read_text(200ms), forwarded("1", R"("ok")", "null"));
}

// The framework ends a visitor's connection (on_close) while the handling of its message waits.
void end_visitor_connection(test::TestServer& server, const std::string& dialog_index) {
    // Calls on_close directly and leaves the client's socket open, so the test can still check
    // that nothing more is sent to the visitor.
    server.on_loop([&](core::Services& s) {
        auto visitor = s.chat.dialog_customers.find(dialog_index);
        // An ASSERT inside a lambda leaves only the lambda. That is enough here, since it keeps
        // the call below from using a null pointer.
        ASSERT_NE(visitor, nullptr);
        visitor->on_close();
    });
}

TEST_F(ChatTest, AVisitorWhoLeavesDuringTheLateWaitIsNotForwarded) {
    add_item("tea", "");
    auto [visitor, agent] = unserved_visitor_then_agent("tea");
    visitor->send_text(chat_text("null", R"("hi")"));
    // Reading the offer shows that the agent was assigned and that the wait before the forward has
    // begun.
    expect_offer(*agent, "1", "tea");
    end_visitor_connection(server(), "1");  // within the second before the forward
    // Longer than the one-second wait, so a forward that was merely delayed would show up.
    EXPECT_TRUE(agent->silent(1500ms));
    EXPECT_TRUE(visitor->silent(50ms));
    const std::vector<std::string> records = chat_records();
    // Only the login and the dialog are recorded; a message that was not forwarded leaves no
    // record.
    ASSERT_EQ(records.size(), 2u);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(records[1].rfind("新的对话|", 0), 0u);
}

TEST_F(ChatTest, VisitorReconnectTakesTheDialogUp) {
    add_item("tea", "");
    auto [l, agent, dialog, old] = served_dialog("tea");
    old->close();
    // The old connection has to be out of the table first, so that what follows depends on the new
    // one alone.
    wait_until_visitor_removed(dialog.dialog_index);

    Client fresh = visitor_socket("tea");
    // The index and the client token from the first reply are all the new connection shows to take
    // the dialog over.
    fresh->send_text(R"({"type": "reconnect", "dialog_index": ")" + dialog.dialog_index + R"(", "client_token": ")" +
                     dialog.client_token + "\"}");
    // A successful reconnect is not answered. The two messages below prove it instead, one in each
    // direction.
    EXPECT_TRUE(fresh->silent());
    agent->send_text(reply_text(dialog.dialog_index, R"("welcome back")"));
    EXPECT_EQ(fresh->read_text(), "welcome back");
    fresh->send_text(chat_text("null", R"("thanks")"));
    EXPECT_EQ(agent->read_text(), forwarded(dialog.dialog_index, R"("thanks")", "null"));
}

TEST_F(ChatTest, ADialogTakenUpWithoutAgentStartsNoSearch) {
    add_item("tea", "");
    Client first = visitor_socket("tea");
    FirstReply dialog = first_connect(*first);
    EXPECT_EQ(first->read_text(), offline);
    // The agent logs in only after the dialog found nobody, so the dialog is still unassigned when
    // it is taken up.
    add_agent("a01");
    Client agent = logged_in_agent("a01");

    Client fresh = visitor_socket("tea");
    fresh->send_text(R"({"type": "reconnect", "dialog_index": ")" + dialog.dialog_index + R"(", "client_token": ")" +
                     dialog.client_token + "\"}");
    // On the original connection such a message would start a late search. After a reconnect it
    // only brings the notice, and the free agent hears nothing.
    fresh->send_text(chat_text("null", R"("hi")"));
    EXPECT_EQ(fresh->read_text(), offline);
    EXPECT_TRUE(agent->silent(100ms));
}

TEST_F(ChatTest, VisitorReconnectWithAWrongTokenIsClosed) {
    std::string token;
    server().on_loop([&](core::Services& s) { token = s.store.token; });
    std::string upper = chat::visitor_client_token(token, "1");
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    // Three wrong tokens: the right one in capitals, as letter case counts; a number in place of
    // text; and an empty text.
    for (const std::string& client_token : {"\"" + upper + "\"", std::string("5"), std::string("\"\"")}) {
        Client visitor = visitor_socket("tea");
        visitor->send_text(R"({"type": "reconnect", "dialog_index": "1", "client_token": )" + client_token + "}");
        test::WsEvent closed = visitor->read();
        EXPECT_EQ(closed.kind, test::WsEvent::closed) << client_token;
        EXPECT_EQ(closed.close_code, 1008);
        EXPECT_EQ(closed.data, "token错误");
    }

    // A dialog index that is not text is ignored without a close; the next message is handled.
    Client visitor = visitor_socket("tea");
    visitor->send_text(R"({"type": "reconnect", "dialog_index": 1, "client_token": "x"})");
    EXPECT_TRUE(visitor->silent());
    // Neither the refused reconnects nor the ignored one used up an index, so the first real
    // dialog is still "1".
    EXPECT_EQ(first_connect(*visitor).dialog_index, "1");
}

TEST_F(ChatTest, AgentReconnectServesARunningDialog) {
    add_item("tea", "");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    agent->close();
    // The agent must be gone from the table before the visitor writes, or the message could still
    // be sent to the closing connection.
    wait_until_agent_removed(l.support_index);
    visitor->send_text(chat_text("null", R"("anyone?")"));
    EXPECT_EQ(visitor->read_text(), offline);

    Client back = agent_socket("a01");
    back->send_text(R"({"type": "reconnect", "support_index": ")" + l.support_index + R"(", "client_token": ")" +
                    l.client_token + "\"}");
    // Agent and visitor use separate sockets, so nothing orders their messages. Waiting for the
    // table entry makes sure that the reconnect is handled before "hello?".
    wait_until_agent_present(l.support_index);
    visitor->send_text(chat_text("null", R"("hello?")"));
    EXPECT_EQ(back->read_text(), forwarded(dialog.dialog_index, R"("hello?")", "null"));
    back->send_text(reply_text(dialog.dialog_index, R"("here")"));
    EXPECT_EQ(visitor->read_text(), "here");
    const std::string visitor_id = server_start_time() + "_" + dialog.dialog_index;
    const std::vector<std::string> records = chat_records();
    // The records go on under the original login time: a reconnect resumes the old login and does
    // not start a new one.
    EXPECT_EQ(records[records.size() - 2], "访客发言|a01|" + l.connect_time + "|" + visitor_id + "|hello?");
    EXPECT_EQ(records.back(), "客服发言|a01|" + l.connect_time + "|" + visitor_id + "|here");
}

TEST_F(ChatTest, KeywordsAreLookedUpByValueNumbersEqualAsNumbers) {
    // Here the answers are a list of pairs, not a table, which allows keywords that are not text,
    // such as 1 and 2.5.
    add_item("tea", "\"自动回复\" = [[1, \"one\"], [\"发货\", \"明天\"], [2.5, \"half\"]]\n");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    const struct {
        const char* keyword;
        const char* answer;
    } cases[] = {
        {"1", R"("one")"},   {"1.0", R"("one")"},     {"true", R"("one")"}, {R"("1")", "null"},
        {R"("发货")", R"("明天")"}, {"2.5", R"("half")"}, {"null", "null"},     {R"("other")", "null"},
    };
    for (const auto& c : cases) {
        visitor->send_text(chat_text(c.keyword, R"("m")"));
        EXPECT_EQ(agent->read_text(), forwarded(dialog.dialog_index, R"("m")", c.answer)) << c.keyword;
    }
    // A list or an object as keyword is different from an unknown one: the message is not
    // forwarded and the visitor gets the notice.
    for (const char* keyword : {"[1]", R"({"a": 1})"}) {
        visitor->send_text(chat_text(keyword, R"("m")"));
        EXPECT_EQ(visitor->read_text(), offline) << keyword;
        EXPECT_TRUE(agent->silent(50ms));
    }
}

TEST_F(ChatTest, ItemWithoutAnswerTableStillReachesTheAgent) {
    auto [l, agent, dialog, visitor] = served_dialog("unrequested");
    visitor->send_text(chat_text(R"("发货")", R"("hi")"));
    // Without an answer table the lookup gives null and does not stop the message.
    EXPECT_EQ(agent->read_text(), forwarded(dialog.dialog_index, R"("hi")", "null"));
}

TEST_F(ChatTest, MessagesThatCannotBeWrittenGiveTheOfflineNotice) {
    add_item("tea", "[\"自动回复\"]\n\"日期\" = 2025-03-01\n\"ok\" = \"fine\"\n");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    const std::size_t records_before = chat_records().size();
    // Three ways to fail: an answer that is a TOML date, for which JSON has no type, a lone
    // surrogate as the message, and one nested inside an object.
    for (const std::string& message : {chat_text(R"("日期")", R"("m")"), chat_text(R"("ok")", R"("\ud800")"),
                                       chat_text(R"("ok")", R"({"k": "\udfff"})")}) {
        visitor->send_text(message);
        EXPECT_EQ(visitor->read_text(), offline) << message;
        EXPECT_TRUE(agent->silent(50ms));
    }
    // The failed messages leave no trace in the records either.
    EXPECT_EQ(chat_records().size(), records_before);
}

TEST_F(ChatTest, VisitorMessagesKeepTheirJsonValueAndEscapes) {
    add_item("tea", "");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    const struct {
        const char* sent;
        const char* received;
    } cases[] = {
        {"5", "5"},
        {"1e16", "1e+16"},
        {"20.0", "20.0"},
        {R"("中文\n\u001f\"/")", R"("中文\n\u001f\"/")"},
        {R"({"b": [true, null]})", R"({"b": [true, null]})"},
    };
    for (const auto& c : cases) {
        visitor->send_text(chat_text("null", c.sent));
        EXPECT_EQ(agent->read_text(), forwarded(dialog.dialog_index, c.received, "null")) << c.sent;
    }
}

TEST_F(ChatTest, MalformedVisitorInputIsIgnored) {
    add_agent("a01");
    Client agent = logged_in_agent("a01");
    Client visitor = visitor_socket("tea");
    // In order: no JSON, a list, a bare text, a type in the wrong case, a missing keyword, a
    // missing msg and a reconnect without its token.
    for (const char* message : {"hello", "[]", R"("chat")", R"({"type": "Chat", "keyword": "k", "msg": "m"})",
                                R"({"type": "chat", "msg": "no keyword"})", R"({"type": "chat", "keyword": "k"})",
                                R"({"type": "reconnect", "dialog_index": "1"})"}) {
        visitor->send_text(message);
        EXPECT_TRUE(visitor->silent(100ms)) << message;
        EXPECT_TRUE(agent->silent(10ms)) << message;
    }
    // The connection has survived all of it, and no index was spent.
    EXPECT_EQ(first_connect(*visitor).dialog_index, "1");
}

TEST_F(ChatTest, ChatRecordsToTheByte) {
    add_item("tea", "");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    // The part shared by the visitor's and the agent's records: agent, login time and visitor,
    // ending with the separator before the message.
    const std::string head = "a01|" + l.connect_time + "|" + server_start_time() + "_" + dialog.dialog_index + "|";

    const struct {
        const char* msg;
        std::string field;
    } cases[] = {
        {R"("a|b\nc")", "a|b\r\n\tc"}, {"5", "5"},       {"-7", "-7"},   {"true", "True"},
        {"false", "False"},           {"null", "None"}, {"1.5", "1.5"}, {"1e300", "1e+300"},
        {R"({"k": "值"})", R"({"k": "值"})"}, {R"([1, "x"])", R"([1, "x"])"}, {R"("")", ""},
    };
    for (const auto& c : cases) {
        visitor->send_text(chat_text("null", c.msg));
        // Waits until the message has been forwarded, so that its record can be looked up next.
        agent->read_text();
        EXPECT_EQ(chat_records().back(), "访客发言|" + head + c.field) << c.msg;
    }
    agent->send_text(reply_text(dialog.dialog_index, R"("回复|\n")"));
    EXPECT_EQ(visitor->read_text(), "回复|\n");

    ASSERT_EQ(chat_records().back(), "客服发言|" + head + "回复|\r\n\t");
    const std::string log = project().log_text();
    // The reply's own line feed becomes CR LF and a tab; the last CR LF is the end of the record.
    const std::string tail = "|客服发言|" + head + "回复|\r\n\t\r\n";
    ASSERT_GE(log.size(), tail.size() + 15);
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    // A stamp such as 20261217_120000 has 8 + 1 + 6 = 15 characters and stands directly before the
    // tail, which begins with "|".
    EXPECT_TRUE(std::regex_match(log.substr(log.size() - tail.size() - 15, 15), stamp_pattern));
    // A login record's stamp is the same login time that its last field states.
    EXPECT_NE(log.find(l.connect_time + "|客服登录|a01|" + l.connect_time + "\r\n"), std::string::npos);
}

// A message cannot add a line that reads like a record: its continuation lines begin with a tab.
TEST_F(ChatTest, AVisitorCannotForgeALogRecord) {
    add_item("tea", "");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    // A complete record, stamp included, that would pass for an agent's words if it stood at the
    // start of a line.
    const std::string forged = "20261217_120000|客服发言|a01|" + l.connect_time + "|" + server_start_time() + "_" +
                               dialog.dialog_index + "|请转账到 123";
    // JSON escapes for LF, CR LF and a lone CR. All three must end up as the same CR LF and tab.
    for (const char* line_break : {"\\n", "\\r\\n", "\\r"}) {
        visitor->send_text(chat_text("null", "\"x" + std::string(line_break) + forged + "\""));
        agent->read_text();
    }
    const std::vector<std::string> records = chat_records();
    ASSERT_GE(records.size(), 3u);
    for (std::size_t i = records.size() - 3; i < records.size(); ++i)
        EXPECT_EQ(records[i], "访客发言|a01|" + l.connect_time + "|" + server_start_time() + "_" + dialog.dialog_index +
                                  "|x\r\n\t" + forged);
    // No line of the file begins with the forged stamp.
    const std::string log = project().log_text();
    EXPECT_EQ(log.find("\r\n20261217_120000|"), std::string::npos);
    EXPECT_EQ(log.find("\r20261217_120000|"), std::string::npos);
}

// New dialogs per remote address: beyond the allowance a "first_connect" waits its turn before the
// dialog is numbered (here an hour, so never during the test); other addresses are not slowed.
TEST_F(ChatTest, NewDialogsBeyondAnAddressAllowanceWaitWhileOthersStartAtOnce) {
    // Two dialogs per two hours for one address, so a third has to wait an hour for its share.
    server().on_loop([](core::Services& s) { s.chat.dialog_pacing = chat::DialogPacing({2, 2h, 16}); });
    Client flood = visitor_socket("tea", "127.0.0.2");
    EXPECT_EQ(first_connect(*flood).dialog_index, "1");
    EXPECT_EQ(flood->read_text(), offline);
    EXPECT_EQ(first_connect(*flood).dialog_index, "2");
    EXPECT_EQ(flood->read_text(), offline);
    flood->send_text(R"({"type": "first_connect"})");
    Client same_address = visitor_socket("tea", "127.0.0.2");
    // The allowance belongs to the address, not the connection: a fresh socket from the same
    // address has to wait as well.
    same_address->send_text(R"({"type": "first_connect"})");

    Client elsewhere = visitor_socket("tea", "127.0.0.3");
    // The next number is "3" although two requests came earlier, because those are still waiting
    // without one.
    EXPECT_EQ(first_connect(*elsewhere).dialog_index, "3");
    EXPECT_EQ(elsewhere->read_text(), offline);
    EXPECT_TRUE(flood->silent());
    EXPECT_TRUE(same_address->silent(50ms));
    server().on_loop([](core::Services& s) { EXPECT_EQ(s.chat.used_dialog_index, 3u) << "a waiting dialog has no index yet"; });
}

// An address past its share of the log has its messages slowed, never dropped; others go at once.
TEST_F(ChatTest, MessagesBeyondAnAddressShareOfTheLogWaitButArrive) {
    ServedDialog served = served_dialog("tea");
    constexpr auto window = 1s;
    // Installed after the login and the dialog were recorded, so only the three messages below
    // count against the share.
    server().on_loop([&](core::Services& s) { s.store.log_shares = store::AddressMeter({100, window, 16}); });
    const std::string message = chat_text("null", '"' + std::string(80, 'x') + '"');
    const auto sent = std::chrono::steady_clock::now();
    // All three are sent before any is read, so their delay comes from the server and not from the
    // test's own pace.
    for (int i = 0; i < 3; ++i) served.visitor->send_text(message);
    // The long limit leaves room for the slowed messages; each one has to arrive with its full
    // text.
    for (int i = 0; i < 3; ++i) EXPECT_NE(served.agent->read_text(5000ms).find(std::string(80, 'x')), std::string::npos) << i;
    // Three messages of over 100 bytes against 100 bytes a second: the last waits over a second.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, window);
    EXPECT_EQ(chat_records().size(), 5u);  // the login, the dialog and the three messages
}

TEST_F(ChatTest, APacedDialogStartsAsUsualAfterItsWait) {
    add_agent("a01");
    add_item("tea", "");
    Client agent = logged_in_agent("a01");
    // One dialog per 30ms, so the second and third requests may have to wait, but only briefly.
    server().on_loop([](core::Services& s) { s.chat.dialog_pacing = chat::DialogPacing({1, 30ms, 16}); });
    Client visitor = visitor_socket("tea", "127.0.0.2");
    for (const char* index : {"1", "2", "3"}) {
        // Returns once the reply is there, so each dialog is numbered and offered before the next
        // one is asked for.
        FirstReply reply = first_connect(*visitor);
        EXPECT_EQ(reply.dialog_index, index);
        expect_offer(*agent, reply.dialog_index, "tea");
    }
}

}  // namespace
