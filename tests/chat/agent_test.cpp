// The agent's socket: login, reconnect, replies and their records.
#include "chat_fixture.hpp"

#include "store/time_stamp.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace chat_test;
using namespace std::chrono_literals;

const std::string refused_login = R"({"password_status": false})";

// Sends `count` wrong passwords on `agent`, each of which must be refused.
void expect_refused_guesses(test::WsClient& agent, int count) {
    for (int i = 0; i < count; ++i) {
        agent.send_text(R"({"type": "first_connect", "password": "guess"})");
        EXPECT_EQ(agent.read_text(), refused_login) << i;
    }
}

TEST_F(ChatTest, LoginIsRefusedForAnyOtherPasswordAndUsesNoIndex) {
    project().write_agent("a01", "\"客服密码\" = \"  Secret 1\u3000\"\n");
    Client agent = agent_socket("a01");

    agent->send_text(R"({"type": "first_connect", "password": "Secret 1"})");
    EXPECT_TRUE(agent->silent()) << "no login before the agent page was requested";

    load_agent_page("a01");
    // More failures than the standard allowance: this test is about the comparison, not the wait.
    server().on_loop([](core::Services& s) { s.chat.login_throttle = chat::LoginThrottle({{100, 1h, 16}, 1s, 1s}); });
    for (const char* password : {R"("Secret 1 ")", R"("secret 1")", R"("  Secret 1　")", "1", "null", R"(["Secret 1"])"}) {
        agent->send_text(std::string(R"({"type": "first_connect", "password": )") + password + "}");
        EXPECT_EQ(agent->read_text(), R"({"password_status": false})") << password;
    }
    Login accepted = login(*agent, "Secret 1");
    EXPECT_EQ(accepted.support_index, "1");
    EXPECT_TRUE(std::regex_match(accepted.client_token, std::regex(R"(\d{8}_\d{6}\|[0-9a-f]{64})")));

    // A wrong password later leaves the login in place.
    agent->send_text(R"({"type": "first_connect", "password": "nope"})");
    EXPECT_EQ(agent->read_text(), R"({"password_status": false})");
    EXPECT_EQ(turn_order(), (std::vector<std::string>{"1"}));
}

TEST_F(ChatTest, LoginAnswerHasItsMembersInOrder) {
    add_agent("a01");
    Client agent = agent_socket("a01");
    agent->send_text(R"({"type": "first_connect", "password": "pw"})");
    const std::string reply = agent->read_text();
    EXPECT_TRUE(std::regex_match(
        reply, std::regex(R"(\{"password_status": true, "support_index": "1", "client_token": "\d{8}_\d{6}\|[0-9a-f]{64}"\})")))
        << reply;
}

TEST_F(ChatTest, AgentWithoutUsablePasswordCannotLogIn) {
    int file_number = 0;
    for (const char* file : {"\"开场白\" = \"hi\"\n", "\"客服密码\" = \"   \"\n", "\"客服密码\" = 1234\n"}) {
        project().write_agent("a01", file);
        load_agent_page("a01");
        // Each file's failures from an address of its own, within the allowance of failed logins.
        Client agent = agent_socket("a01", "127.0.1." + std::to_string(++file_number));
        for (const char* password : {R"("")", R"("   ")", R"("1234")", "1234"}) {
            agent->send_text(std::string(R"({"type": "first_connect", "password": )") + password + "}");
            EXPECT_EQ(agent->read_text(), R"({"password_status": false})") << file << password;
        }
    }
}

TEST_F(ChatTest, ChangedPasswordCountsFromTheNextPageRequest) {
    add_agent("a01", "old");
    project().write_agent("a01", "\"客服密码\" = \"new\"\n");
    Client agent = agent_socket("a01");
    login(*agent, "old");
    load_agent_page("a01");
    agent->send_text(R"({"type": "first_connect", "password": "old"})");
    EXPECT_EQ(agent->read_text(), R"({"password_status": false})");
    EXPECT_EQ(login(*agent, "new").support_index, "2");
}

TEST_F(ChatTest, SupportIndexesCountOverAllAgentsAndLoginsOfOneConnection) {
    add_agent("a01");
    add_agent("b02");
    Client first = agent_socket("a01"), second = agent_socket("a01"), third = agent_socket("b02");
    EXPECT_EQ(login(*first).support_index, "1");
    EXPECT_EQ(login(*second).support_index, "2");
    EXPECT_EQ(login(*third).support_index, "3");
    EXPECT_EQ(login(*first).support_index, "4");  // one connection, two login points
    EXPECT_EQ(turn_order(), (std::vector<std::string>{"1", "2", "3", "4"}));

    // Closing the first connection removes only its current login.
    first->close();
    wait_until_agent_removed("4");
    server().on_loop([](core::Services& s) {
        EXPECT_EQ(s.chat.supports.find("4"), nullptr);
        EXPECT_EQ(s.chat.supports.find("2") != nullptr, true);
    });
}

TEST_F(ChatTest, LoginRecordIsStampedWithTheConnectTime) {
    add_agent("a01");
    Client agent = agent_socket("a01");
    // Messages are handled only once open() has run: after this answer the connect time is set.
    agent->send_text(R"({"type": "first_connect", "password": "wrong"})");
    EXPECT_EQ(agent->read_text(), R"({"password_status": false})");
    const std::string opened_by = store::now_time();
    std::this_thread::sleep_for(1100ms);
    Login l = login(*agent);
    EXPECT_LE(l.connect_time, opened_by);
    EXPECT_EQ(chat_records().back(), "客服登录|a01|" + l.connect_time);
    EXPECT_EQ(records().back(), l.connect_time + "|客服登录|a01|" + l.connect_time);
}

TEST_F(ChatTest, ReconnectAcceptsOnlyTheLoginsOwnToken) {
    add_agent("a01");
    Login l;
    Client old = logged_in_agent("a01", &l);
    old->close();
    wait_until_agent_removed(l.support_index);
    EXPECT_TRUE(turn_order().empty());

    const std::string digest = l.client_token.substr(16);
    Client fresh = agent_socket("a01");
    const std::string refused[] = {
        R"({"type": "reconnect", "support_index": "2", "client_token": ")" + l.client_token + "\"}",
        R"({"type": "reconnect", "support_index": "1", "client_token": ")" + l.client_token + "0\"}",
        R"({"type": "reconnect", "support_index": "1", "client_token": "20000101_000000|)" + digest + "\"}",
        R"({"type": "reconnect", "support_index": "1", "client_token": ")" + digest + "\"}",
        R"({"type": "reconnect", "support_index": 1, "client_token": ")" + l.client_token + "\"}",
        R"({"type": "reconnect", "client_token": ")" + l.client_token + "\"}",
    };
    for (const std::string& message : refused) {
        fresh->send_text(message);
        EXPECT_EQ(fresh->read_text(), refused_login) << message;
        EXPECT_TRUE(turn_order().empty()) << message;
    }
    // An accepted one stays silent.
    fresh->send_text(R"({"type": "reconnect", "support_index": "1", "client_token": ")" + l.client_token + "\"}");
    EXPECT_TRUE(fresh->silent());
    EXPECT_EQ(turn_order(), (std::vector<std::string>{"1"}));

    // The next dialog goes to the connection that took the login over; its records keep the login time.
    add_item("tea", "");
    FirstReply dialog;
    Client visitor = served_visitor(*fresh, "tea", &dialog);
    EXPECT_EQ(chat_records().back(),
              "新的对话|a01|" + l.connect_time + "|" + server_start_time() + "_1|tea");
}

TEST_F(ChatTest, TokenFromBeforeARestartIsIgnored) {
    add_agent("a01");
    Login l;
    Client old = logged_in_agent("a01", &l);
    old->drop();
    restart();
    load_agent_page("a01");
    Client fresh = agent_socket("a01");
    fresh->send_text(R"({"type": "reconnect", "support_index": "1", "client_token": ")" + l.client_token + "\"}");
    EXPECT_EQ(fresh->read_text(), refused_login);
    EXPECT_TRUE(turn_order().empty());
}

// Login times and support indexes are joined without a separator: the token of login "11" read as
// login time + "1" and index "1" gives the same digest input as the token of "1" + "11".
TEST_F(ChatTest, TokenOfOneLoginCannotTakeOverALoginWhoseIndexEndsItsOwn) {
    add_agent("a01");
    add_agent("b02");
    add_item("tea", "");
    Login victim_login;
    Client victim = logged_in_agent("a01", &victim_login);
    ASSERT_EQ(victim_login.support_index, "1");
    Client attacker = agent_socket("b02");
    Login attacker_login;
    for (int i = 2; i <= 11; ++i) attacker_login = login(*attacker);
    ASSERT_EQ(attacker_login.support_index, "11");

    const std::string digest = attacker_login.client_token.substr(16);
    const std::string forged = attacker_login.connect_time + "1|" + digest;
    Client taker = agent_socket("b02");
    taker->send_text(R"({"type": "reconnect", "support_index": "1", "client_token": ")" + forged + "\"}");
    EXPECT_EQ(taker->read_text(), refused_login);

    // The victim's connection still holds login "1", first in turn: it gets the next dialog and
    // its visitor's messages.
    ASSERT_EQ(turn_order().front(), "1");
    FirstReply dialog;
    Client visitor = served_visitor(*victim, "tea", &dialog);
    visitor->send_text(chat_text("null", R"("for a01")"));
    EXPECT_EQ(victim->read_text(), R"({"type": "chat", "dialog_index": ")" + dialog.dialog_index +
                                       R"(", "msg": "for a01", "auto_answer": null})");
    EXPECT_TRUE(taker->silent(50ms));
}

TEST_F(ChatTest, ReconnectTakesOverAnIndexHeldByAnotherOpenConnection) {
    add_agent("a01");
    add_agent("b02");
    add_item("tea", "");
    Login l;
    Client older = logged_in_agent("a01", &l);
    Client other = logged_in_agent("b02");
    FirstReply dialog;
    Client visitor = served_visitor(*older, "tea", &dialog);
    std::weak_ptr<chat::support_qa> older_object;
    server().on_loop([&](core::Services& s) { older_object = s.chat.supports.find("1"); });

    // The token opens the login only on its own agent's address; another agent's, or one that
    // names no agent, refuses it.
    for (const char* address : {"b02", "nosuchagent"}) {
        Client elsewhere = agent_socket(address);
        elsewhere->send_text(R"({"type": "reconnect", "support_index": "1", "client_token": ")" + l.client_token + "\"}");
        EXPECT_EQ(elsewhere->read_text(), refused_login) << address;
    }
    EXPECT_EQ(turn_order(), (std::vector<std::string>{"2", "1"}));

    Client newer = agent_socket("a01");
    newer->send_text(R"({"type": "reconnect", "support_index": "1", "client_token": ")" + l.client_token + "\"}");
    EXPECT_TRUE(newer->silent());
    EXPECT_EQ(turn_order(), (std::vector<std::string>{"2", "1"}));  // the entry kept its place

    // The older connection's replies are no longer delivered; the newer one's are.
    older->send_text(reply_text(dialog.dialog_index, R"("from older")"));
    EXPECT_TRUE(visitor->silent());
    newer->send_text(reply_text(dialog.dialog_index, R"("from newer")"));
    EXPECT_EQ(visitor->read_text(), "from newer");
    EXPECT_EQ(chat_records().back(),
              "客服发言|a01|" + l.connect_time + "|" + server_start_time() + "_" + dialog.dialog_index + "|from newer");

    // Visitor messages go to the newer connection; the older one's close leaves it registered.
    older->close();
    wait_on_loop([&](core::Services&) { return older_object.expired(); });
    visitor->send_text(chat_text("null", R"("hello")"));
    EXPECT_EQ(newer->read_text(), R"({"type": "chat", "dialog_index": "1", "msg": "hello", "auto_answer": null})");
    EXPECT_EQ(turn_order(), (std::vector<std::string>{"2", "1"}));
    EXPECT_TRUE(other->silent(50ms));
}

TEST_F(ChatTest, RepliesReachOnlyTheDialogsOfThisLoginPoint) {
    add_agent("a01");
    add_item("tea", "");
    Client one = logged_in_agent("a01");
    Client two = logged_in_agent("a01");
    FirstReply first, second;
    Client v1 = served_visitor(*one, "tea", &first);
    Client v2 = served_visitor(*two, "tea", &second);

    two->send_text(reply_text(first.dialog_index, R"("not yours")"));
    two->send_text(reply_text("99", R"("never given out")"));
    one->send_text(reply_text(first.dialog_index, R"("yours")"));
    EXPECT_EQ(v1->read_text(), "yours");
    EXPECT_TRUE(v1->silent());
    EXPECT_TRUE(v2->silent(50ms));

    // A dialog whose visitor has gone: kept for the visitor's return, not recorded yet.
    const std::size_t before = chat_records().size();
    v2->close();
    wait_until_visitor_removed(second.dialog_index);
    two->send_text(reply_text(second.dialog_index, R"("gone")"));
    EXPECT_TRUE(two->silent());
    EXPECT_EQ(chat_records().size(), before);
    server().on_loop([](core::Services& s) { EXPECT_EQ(s.chat.kept_replies.dialogs(), 1u); });
}

TEST_F(ChatTest, ChatBeforeLoginIsIgnored) {
    add_item("tea", "");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    Client stranger = agent_socket("a01");
    stranger->send_text(reply_text(dialog.dialog_index, R"("hi")"));
    EXPECT_TRUE(visitor->silent());
}

TEST_F(ChatTest, ReplyFormsByKindOfMsg) {
    add_item("tea", "");
    auto [l, agent, dialog, visitor] = served_dialog("tea");
    const std::string visitor_id = server_start_time() + "_" + dialog.dialog_index;

    agent->send_text(reply_text(dialog.dialog_index, R"({"text": "你好</script>", "n": [1, 2.5]})"));
    EXPECT_EQ(visitor->read_text(), R"({"text": "\u4f60\u597d<\/script>", "n": [1, 2.5]})");
    EXPECT_EQ(chat_records().back(),
              "客服发言|a01|" + l.connect_time + "|" + visitor_id + R"(|{"text": "你好</script>", "n": [1, 2.5]})");

    const std::size_t before = chat_records().size();
    for (const char* dropped : {"5", "true", "null", R"(["x"])", R"("\ud800")"}) {
        agent->send_text(reply_text(dialog.dialog_index, dropped));
        EXPECT_TRUE(visitor->silent()) << dropped;
    }
    EXPECT_EQ(chat_records().size(), before);

    agent->send_text(reply_text(dialog.dialog_index, R"("")"));
    EXPECT_EQ(visitor->read_text(), "");
    EXPECT_TRUE(chat_records().back().ends_with("|" + visitor_id + "|"));
}

TEST_F(ChatTest, BinaryMessagesAreReadByTheEncodingRule) {
    add_agent("a01");
    Client agent = agent_socket("a01");
    const std::string json = R"({"type": "first_connect", "password": "pw"})";
    std::string utf16be = "\xFE\xFF";
    for (char c : json) {
        utf16be += '\0';
        utf16be += c;
    }
    agent->send_binary(utf16be);
    EXPECT_NE(agent->read_text().find(R"("password_status": true)"), std::string::npos);
    agent->send_binary(json);  // UTF-8 without a mark
    EXPECT_NE(agent->read_text().find(R"("support_index": "2")"), std::string::npos);
}

TEST_F(ChatTest, MalformedInputIsIgnoredAndTheConnectionStaysOpen) {
    add_agent("a01");
    Client agent = agent_socket("a01");
    const char* malformed[] = {
        "hello",
        "[1, 2]",
        R"("first_connect")",
        R"({"password": "pw"})",
        R"({"type": "First_connect", "password": "pw"})",
        R"({"type": 1, "password": "pw"})",
        R"({"type": "first_connect"})",
        "\xEF\xBB\xBF{\"type\": \"first_connect\", \"password\": \"pw\"}",
        R"({"type": "chat", "dialog_index": "1"})",
        R"({"type": "first_connect", "password": "pw")",
    };
    for (const char* message : malformed) {
        agent->send_text(message);
        EXPECT_TRUE(agent->silent(100ms)) << message;
    }
    agent->send_binary("\xFF\xFE\x00");
    EXPECT_TRUE(agent->silent(100ms));
    // A malformed reconnect is refused like a wrong token.
    agent->send_text(R"({"type": "reconnect", "support_index": "1", "client_token": 5})");
    EXPECT_EQ(agent->read_text(), refused_login);
    EXPECT_EQ(login(*agent).support_index, "1");
}

// Failed logins per remote address: after the allowance each further attempt from that address
// waits (here an hour, so it never comes during the test); other addresses are not slowed.
TEST_F(ChatTest, AnAddressThatFailedTooOftenWaitsWhileOthersLogInAtOnce) {
    add_agent("a01");
    server().on_loop([](core::Services& s) { s.chat.login_throttle = chat::LoginThrottle({{2, 1h, 16}, 1h, 1h}); });
    Client guesser = agent_socket("a01", "127.0.0.2");
    expect_refused_guesses(*guesser, 2);
    guesser->send_text(R"({"type": "first_connect", "password": "guess"})");
    // Even the right password from that address is compared only after the wait.
    Client same_address = agent_socket("a01", "127.0.0.2");
    same_address->send_text(R"({"type": "first_connect", "password": "pw"})");

    Client elsewhere = agent_socket("a01", "127.0.0.3");
    EXPECT_EQ(login(*elsewhere).support_index, "1");
    elsewhere->send_text(R"({"type": "first_connect", "password": "typo"})");
    EXPECT_EQ(elsewhere->read_text(), refused_login);
    EXPECT_TRUE(guesser->silent());
    EXPECT_TRUE(same_address->silent(50ms));
    server().on_loop([](core::Services& s) { EXPECT_EQ(s.chat.login_throttle.failures().size(), 2u); });
    EXPECT_EQ(turn_order(), (std::vector<std::string>{"1"}));
}

// Guesses on parallel connections of one address: each counts as it arrives, so only the
// allowance is answered at once, and the rest one by one, a delay apart.
TEST_F(ChatTest, ParallelGuessesFromOneAddressAreAnsweredOneAtATime) {
    add_agent("a01");
    constexpr auto spacing = 300ms;
    server().on_loop([&](core::Services& s) { s.chat.login_throttle = chat::LoginThrottle({{2, 1h, 16}, spacing, spacing}); });
    std::vector<Client> guessers;
    for (int i = 0; i < 5; ++i) guessers.push_back(agent_socket("a01", "127.0.0.2"));
    const auto sent = std::chrono::steady_clock::now();
    for (auto& guesser : guessers) guesser->send_text(R"({"type": "first_connect", "password": "guess"})");
    Client elsewhere = agent_socket("a01", "127.0.0.3");
    EXPECT_EQ(login(*elsewhere).support_index, "1");
    const auto logged_in = std::chrono::steady_clock::now() - sent;

    std::vector<std::chrono::steady_clock::duration> answered;
    for (auto& guesser : guessers) {
        EXPECT_EQ(guesser->read_text(5000ms), refused_login);
        answered.push_back(std::chrono::steady_clock::now() - sent);
    }
    std::sort(answered.begin(), answered.end());
    // Two within the allowance, then one per spacing (timers never fire early).
    for (std::size_t i = 2; i < answered.size(); ++i)
        EXPECT_GE(answered[i], (i - 1) * spacing) << i;
    EXPECT_LT(logged_in, answered.back()) << "another address does not wait behind them";
}

TEST_F(ChatTest, AThrottledAttemptIsAnsweredAsUsualAfterItsWait) {
    add_agent("a01");
    server().on_loop([](core::Services& s) { s.chat.login_throttle = chat::LoginThrottle({{1, 1h, 16}, 20ms, 40ms}); });
    Client agent = agent_socket("a01", "127.0.0.2");
    expect_refused_guesses(*agent, 4);
    EXPECT_EQ(login(*agent).support_index, "1");
}

}  // namespace

#ifdef _WIN32
// Windows' names ignore case: an address that names the agent's or the item's folder by another
// case is that folder's own id for the login, the log and the registries, so one agent never
// appears under two ids.
TEST_F(ChatTest, AnIdInAnotherCaseIsTheFoldersOwnName) {
    add_agent("a01");
    add_item("tea", "");
    load_agent_page("A01");
    Client agent = agent_socket("A01");
    Login l = login(*agent);
    EXPECT_EQ(chat_records().back(), "客服登录|a01|" + l.connect_time);
    Client visitor = visitor_socket("TEA");
    expect_offer(*agent, first_connect(*visitor).dialog_index, "tea");
    EXPECT_TRUE(chat_records().back().starts_with("新的对话|a01|" + l.connect_time + "|")) << chat_records().back();
    EXPECT_TRUE(chat_records().back().ends_with("|tea")) << chat_records().back();
    server().on_loop([](core::Services& services) {
        EXPECT_TRUE(services.chat.support_infos.contains("a01"));
        EXPECT_FALSE(services.chat.support_infos.contains("A01"));
        EXPECT_FALSE(services.catalogue.item_jsons.contains("TEA"));
    });
}
#endif
