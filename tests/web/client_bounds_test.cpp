// What one client may hold of the server: every buffer its bytes fill has a bound, memory follows
// the bytes it sent (never the lengths it declared), a head's fields count against the budget of
// requests still arriving, and its connections are bounded in time and number.
#include "allocation_probe.hpp"
#include "server_thread.hpp"
#include "support/client.hpp"
#include "support/raw_socket.hpp"

#include "web/request_handler.hpp"
#include "web/routes.hpp"
#include "web/websocket_handler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Hello : public web::RequestHandler {
public:
    web::Task<> get(web::Args args) override { co_await finish("hello " + args[0]); }
};

class Silent : public web::WebSocketHandler {
public:
    web::Task<> on_message(web::WebSocketMessage) override { co_return; }
};

web::Routes hello_routes() {
    web::Routes r;
    r.add("/ws", web::WebSocketFactory([] { return std::make_shared<Silent>(); }));
    r.add("/(.*)", web::RequestFactory([] { return std::make_unique<Hello>(); }));
    return r;
}

bool answered_with(const test::RawSocket& client, std::string_view status) {
    return client.received().rfind("HTTP/1.1 " + std::string(status) + " ", 0) == 0;
}

const std::string chunked_head = "GET /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

// Each case sends endless bytes where a bounded piece of the request belongs; the server answers
// once it has had too many and closes, instead of buffering all that comes.
TEST(InputBounds, EndlessPiecesOfARequestAreRefusedAndTheConnectionClosed) {
    test::ServerThread server{hello_routes()};
    struct Case {
        const char* what;
        std::string start;
        char filler;
        const char* status;
    };
    const Case cases[] = {
        {"chunk extension", chunked_head + "1;a=", 'a', "400"},
        {"chunk size", chunked_head + "1", '0', "400"},
        {"chunk extension after a chunk", chunked_head + "1\r\na\r\n2;name=", 'v', "400"},
        {"trailer section", chunked_head + "1\r\na\r\n0\r\nX-Trailer: ", 'a', "400"},
        {"header field", "GET / HTTP/1.1\r\nX-Filler: ", 'a', "431"},
        {"request target", "GET /", 'a', "431"},
    };
    for (const Case& c : cases) {
        test::RawSocket client(server.port());
        client.send(c.start);
        // 4 MiB in all: far past any bound, and little enough to be sent whole at once.
        const std::string block(64 * 1024, c.filler);
        for (int i = 0; i < 64; ++i) client.send(block);
        EXPECT_TRUE(client.closed_within(10s)) << c.what;
        EXPECT_TRUE(answered_with(client, c.status)) << c.what << ": " << client.received().substr(0, 40);
    }
}

TEST(InputBounds, ChunkFramingWithinItsBoundsIsRead) {
    test::ServerThread server{hello_routes()};
    test::RawSocket client(server.port());
    client.send(chunked_head + "5;" + std::string(4000, 'e') + "\r\nhello\r\n0\r\nX-Trailer: " +
                std::string(4000, 't') + "\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(client.closed_within());
    EXPECT_NE(client.received().find("hello x"), std::string::npos) << client.received().substr(0, 40);
    EXPECT_NE(client.received().find("hello next"), std::string::npos);
}

TEST(DeclaredLengths, ALargeDeclaredBodyCostsOnlyTheBytesThatCame) {
    test::ServerThread server{hello_routes()};
    test::RawSocket client(server.port());
    test::reset_largest_allocation();
    client.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 104857599\r\n\r\na");
    EXPECT_FALSE(client.answered_within(300ms));
    EXPECT_LT(test::largest_allocation(), 1024u * 1024);
}

// A head of nothing but empty fields: each costs four bytes to send and far more to keep.
std::string head_of_fields(std::size_t fields) {
    std::string head = "GET /fields HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (std::size_t i = 2; i < fields; ++i) head += "a:\r\n";
    return head + "\r\n";
}

TEST(HeaderStorage, AHeadWithTooManyFieldsIsRefused) {
    test::ServerThread server{hello_routes()};
    for (const auto& [fields, status] : {std::pair{100, "200"}, std::pair{101, "431"}, std::pair{16000, "431"}}) {
        test::RawSocket client(server.port());
        client.send(head_of_fields(fields));
        EXPECT_TRUE(client.closed_within()) << fields;
        EXPECT_TRUE(answered_with(client, status)) << fields << ": " << client.received().substr(0, 40);
    }
}

// Unfinished heads are charged to the budget of requests still arriving: past it the next one is
// answered 503, and what a head held is free again once its connection ends.
TEST(HeaderStorage, UnfinishedHeadsShareTheBudgetOfUnfinishedRequests) {
    constexpr std::size_t budget = 1024 * 1024;
    test::ServerThread server{hello_routes(), web::ServerLimits{budget, 60s}};
    const std::string unfinished = "GET / HTTP/1.1\r\nX-Filler: " + std::string(60 * 1024, 'a');
    std::vector<std::unique_ptr<test::RawSocket>> clients;
    test::RawSocket* refused = nullptr;
    for (int i = 0; i < 40 && !refused; ++i) {
        clients.push_back(std::make_unique<test::RawSocket>(server.port()));
        clients.back()->send(unfinished);
        if (clients.back()->answered_within(200ms)) refused = clients.back().get();
    }
    ASSERT_NE(refused, nullptr) << "40 heads of 60 KiB fitted a budget of 1 MiB";
    EXPECT_TRUE(refused->closed_within());
    EXPECT_TRUE(answered_with(*refused, "503")) << refused->received().substr(0, 40);
    EXPECT_GE(clients.size(), 8u) << "the budget was spent before the heads had taken it";

    clients.clear();
    test::RawSocket later(server.port());
    later.send(unfinished + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(later.closed_within());
    EXPECT_TRUE(answered_with(later, "200")) << later.received().substr(0, 40);
}

web::ServerLimits short_times() {
    web::ServerLimits limits;
    limits.head_time = 1s;
    limits.idle_time = 2s;
    return limits;
}

TEST(ConnectionTimes, AHeadNotCompleteInTimeClosesTheConnection) {
    test::ServerThread server{hello_routes(), short_times()};
    test::RawSocket silent(server.port());
    test::RawSocket trickling(server.port());
    // Bytes keep coming, but the head does not end.
    for (int i = 0; i < 6 && !trickling.closed_within(200ms); ++i) trickling.send("GET / HTTP/1.1\r\nX: 1\r\n");
    EXPECT_TRUE(trickling.closed_within(3s));
    EXPECT_TRUE(silent.closed_within(3s));
    EXPECT_EQ(silent.received(), "");
}

TEST(ConnectionTimes, AKeptAliveConnectionIsClosedAfterItsIdleTime) {
    test::ServerThread server{hello_routes(), short_times()};
    test::RawSocket client(server.port());
    client.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.read_until([](const std::string& r) { return r.find("hello first") != std::string::npos; }));
    // Longer than a head may take, within the idle time: the next request is served.
    EXPECT_FALSE(client.closed_within(1500ms));
    client.send("GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.read_until([](const std::string& r) { return r.find("hello second") != std::string::npos; }));
    EXPECT_TRUE(client.closed_within(4s));
}

TEST(ConnectionsPerAddress, ConnectionsPastTheLimitAreClosedAtOnce) {
    web::ServerLimits limits;
    limits.connections_per_address = 3;
    test::ServerThread server{hello_routes(), limits};
    std::vector<std::unique_ptr<test::RawSocket>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<test::RawSocket>(server.port()));
    test::RawSocket fourth(server.port());
    EXPECT_TRUE(fourth.closed_within(2s));
    EXPECT_EQ(fourth.received(), "");
    for (const auto& client : held) EXPECT_FALSE(client->closed_within(100ms));

    // Another address is not held back by this one.
    test::WsClient elsewhere(server.port(), "/ws", {}, "127.0.0.2");

    // A place freed is a place for the next one; a WebSocket session keeps the place it had as an
    // HTTP connection.
    held.front().reset();
    std::this_thread::sleep_for(200ms);
    test::WsClient session(server.port(), "/ws");
    test::RawSocket another(server.port());
    EXPECT_TRUE(another.closed_within(2s));
    EXPECT_EQ(another.received(), "");
}

}  // namespace
