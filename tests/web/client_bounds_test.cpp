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
#include <sstream>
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

// A chunked request whose one chunk of `size` bytes has come, and whose body goes on.
std::string unfinished_chunked(std::size_t size) {
    std::ostringstream chunk;
    chunk << "GET /held HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" << std::hex << size << "\r\n"
          << std::string(size, 'b') << "\r\n";
    return chunk.str();
}

// A whole request with a body of `size` bytes, after which the server closes.
std::string request_with_body(std::size_t size) {
    return "GET /body HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(size) +
           "\r\n\r\n" + std::string(size, 'b');
}

// The status line's code of a request sent on a new connection from `source`, once the server
// has closed; "" when it did not answer and close in time.
std::string status_of(std::uint16_t port, const std::string& source, const std::string& request) {
    test::RawSocket client(port, source);
    client.send(request);
    if (!client.closed_within(20s) || client.received().size() < 12) return "";
    return client.received().substr(9, 3);
}

// Opens a connection from `holder` that sends `held` (a request whose body goes on), then sends
// `probe` from `source` until the server refuses the probe with 503 while the held connection is
// still open: the held body has then taken its bytes. A held connection that lost the race for
// the budget to a probe is opened again. Null when this did not happen in time.
std::unique_ptr<test::RawSocket> hold_until_probe_refused(std::uint16_t port, const std::string& holder,
                                                          const std::string& held, const std::string& source,
                                                          const std::string& probe) {
    std::unique_ptr<test::RawSocket> holding;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!holding || holding->answered_within(1ms)) {
            holding = std::make_unique<test::RawSocket>(port, holder);
            holding->send(held);
        }
        if (status_of(port, source, probe) == "503" && !holding->answered_within(1ms)) return holding;
    }
    return nullptr;
}

// One address holds at most its share of the bodies still arriving: past it, a body from that
// address is refused while another address's body of the same size is read, and a request without
// a body is answered to both. What a body held is free again when its connection closes.
TEST(BodyBudget, OneAddressHoldsNoMoreThanItsShare) {
    web::ServerLimits limits;
    limits.unfinished_bodies = 2 * 1024 * 1024;
    limits.unfinished_per_address = 512 * 1024;
    test::ServerThread server{hello_routes(), limits};
    // 300 KiB held (with the buffer it is read through, at most 450 KiB) and 300 KiB more would
    // take 127.0.0.1 past its 512 KiB.
    const std::string probe = request_with_body(300 * 1024);
    auto held =
        hold_until_probe_refused(server.port(), "127.0.0.1", unfinished_chunked(300 * 1024), "127.0.0.1", probe);
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(status_of(server.port(), "127.0.0.2", probe), "200");
    EXPECT_EQ(status_of(server.port(), "127.0.0.1", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), "200");
    EXPECT_FALSE(held->answered_within(1ms));

    held.reset();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string status;
    while (status != "200" && std::chrono::steady_clock::now() < deadline)
        status = status_of(server.port(), "127.0.0.1", probe);
    EXPECT_EQ(status, "200") << "the closed connection's body is still held";
}

// A full budget refuses bodies, never a request without one, from any address and on a
// connection kept alive.
TEST(BodyBudget, RequestsWithoutABodyAreAnsweredWhileTheBudgetIsFull) {
    web::ServerLimits limits;
    limits.unfinished_bodies = 1024 * 1024;
    limits.unfinished_per_address = 1024 * 1024;
    test::ServerThread server{hello_routes(), limits};
    test::RawSocket kept(server.port(), "127.0.0.2");
    kept.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(kept.read_until([](const std::string& r) { return r.find("hello first") != std::string::npos; }));

    auto held = hold_until_probe_refused(server.port(), "127.0.0.1", unfinished_chunked(700 * 1024), "127.0.0.3",
                                         request_with_body(400 * 1024));
    ASSERT_NE(held, nullptr);

    for (const char* source : {"127.0.0.1", "127.0.0.3"})
        EXPECT_EQ(status_of(server.port(), source, "GET /get HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), "200")
            << source;
    kept.send("GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(kept.read_until([](const std::string& r) { return r.find("hello second") != std::string::npos; }))
        << kept.received();
}

// A body must keep its minimum rate once its grace has passed, however steadily its bytes come;
// one that keeps it is read, however long it takes.
TEST(BodyBudget, ABodyBelowTheMinimumRateIsClosed) {
    web::ServerLimits limits;
    limits.body_min_rate = 1024;
    limits.body_rate_grace = 1s;
    test::ServerThread server{hello_routes(), limits};

    // 400 bytes a second: a byte never stands still for long, but the rate falls behind.
    test::RawSocket slow(server.port());
    slow.send("GET /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 200 && !slow.closed_within(250ms); ++i) slow.send(std::string(100, 's'));
    EXPECT_TRUE(slow.closed_within(0ms));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_EQ(slow.received(), "");

    // 2,400 bytes a second for 2.5 s, past the grace.
    test::RawSocket steady(server.port());
    steady.send("GET /steady HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 6000\r\n\r\n");
    for (int i = 0; i < 10 && !steady.closed_within(250ms); ++i) steady.send(std::string(600, 's'));
    EXPECT_TRUE(steady.closed_within());
    EXPECT_TRUE(answered_with(steady, "200")) << steady.received().substr(0, 40);
}

// Unfinished heads are charged to their address's share, apart from the bodies: past it the next
// one from that address is answered 503 while another address's head is read, and what a head
// held is free again once its connection ends.
TEST(HeaderStorage, UnfinishedHeadsOfOneAddressAreBoundedByItsShare) {
    web::ServerLimits limits;
    limits.unfinished_per_address = 1024 * 1024;
    test::ServerThread server{hello_routes(), limits};
    const std::string unfinished = "GET / HTTP/1.1\r\nX-Filler: " + std::string(60 * 1024, 'a');
    std::vector<std::unique_ptr<test::RawSocket>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<test::RawSocket>(server.port()));
        clients.back()->send(unfinished);
    }
    // 40 heads of 60 KiB cannot fit 1 MiB; wait until one is refused.
    test::RawSocket* refused = nullptr;
    const auto refusal_deadline = std::chrono::steady_clock::now() + 20s;
    while (!refused && std::chrono::steady_clock::now() < refusal_deadline)
        for (const auto& client : clients)
            if (!refused && client->answered_within(1ms)) refused = client.get();
    ASSERT_NE(refused, nullptr) << "40 heads of 60 KiB fitted a share of 1 MiB";
    EXPECT_TRUE(refused->closed_within());
    EXPECT_TRUE(answered_with(*refused, "503")) << refused->received().substr(0, 40);

    EXPECT_EQ(status_of(server.port(), "127.0.0.2", unfinished + "\r\nConnection: close\r\n\r\n"), "200");

    clients.clear();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string status;
    while (status != "200" && std::chrono::steady_clock::now() < deadline)
        status = status_of(server.port(), "127.0.0.1", unfinished + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status, "200");
}

// A chunk-size line with its extensions and line end holds at most 8 KiB, whether it comes whole
// or stays unfinished.
TEST(InputBounds, AChunkLineIsBoundedAtEightKibibytes) {
    test::ServerThread server{hello_routes()};
    // "1" ";" extension CRLF: a line of `length` bytes.
    const auto line = [](std::size_t length) { return "1;" + std::string(length - 4, 'e') + "\r\n"; };
    const std::string rest = "a\r\n0\r\n\r\n";
    struct Case {
        const char* what;
        std::string body;
        const char* status;
    };
    const Case cases[] = {
        {"a line of 8 KiB", line(8192) + rest, "200"},
        {"a line one byte longer", line(8193) + rest, "400"},
        {"an unfinished line of 8 KiB and one byte", line(8195).substr(0, 8193), "400"},
    };
    for (const Case& c : cases) {
        test::RawSocket client(server.port());
        client.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body);
        EXPECT_TRUE(client.closed_within()) << c.what;
        EXPECT_TRUE(answered_with(client, c.status)) << c.what << ": " << client.received().substr(0, 40);
    }
}

web::ServerLimits short_times() {
    web::ServerLimits limits;
    limits.head_time = 1s;
    limits.idle_time = 2s;
    return limits;
}

// A head time far shorter than the idle time, so that the one cannot pass for the other.
web::ServerLimits short_heads() {
    web::ServerLimits limits;
    limits.head_time = 1s;
    limits.idle_time = 60s;
    return limits;
}

TEST(ConnectionTimes, AHeadNotCompleteInTimeClosesTheConnection) {
    test::ServerThread server{hello_routes(), short_heads()};
    const auto began = std::chrono::steady_clock::now();
    test::RawSocket silent(server.port());
    test::RawSocket trickling(server.port());
    // Bytes keep coming, but the head does not end.
    for (int i = 0; i < 100 && !trickling.closed_within(200ms); ++i) trickling.send("GET / HTTP/1.1\r\nX: 1\r\n");
    EXPECT_TRUE(trickling.closed_within(0ms));
    // A new connection that sends nothing has its head time, not the idle time.
    EXPECT_TRUE(silent.closed_within(20s));
    EXPECT_EQ(silent.received(), "");
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 20s);
}

TEST(ConnectionTimes, TheNextHeadOfAKeptAliveConnectionHasTheHeadTime) {
    test::ServerThread server{hello_routes(), short_heads()};
    test::RawSocket client(server.port());
    client.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.read_until([](const std::string& r) { return r.find("hello first") != std::string::npos; }));
    const auto began = std::chrono::steady_clock::now();
    client.send("GET /second HTTP/1.1\r\n");
    for (int i = 0; i < 100 && !client.closed_within(200ms); ++i) client.send("X: 1\r\n");
    EXPECT_TRUE(client.closed_within(0ms));
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 20s);
    EXPECT_EQ(client.received().find("hello second"), std::string::npos);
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
    for (const auto& client : held) {
        client->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(client->read_until([](const std::string& r) { return r.find("hello held") != std::string::npos; }));
    }

    // Another address is not held back by this one.
    test::WsClient elsewhere(server.port(), "/ws", {}, "127.0.0.2");

    // A place freed is a place for the next one; a WebSocket session keeps the place it had as an
    // HTTP connection.
    held.front()->finish_sending();
    ASSERT_TRUE(held.front()->closed_within());
    test::WsClient session(server.port(), "/ws");
    test::RawSocket another(server.port());
    EXPECT_TRUE(another.closed_within(2s));
    EXPECT_EQ(another.received(), "");
}

// At the bound of all connections a newcomer is still answered: the connection that has waited
// the longest on its client makes room, here one kept alive since its answer, before three that
// came later and have sent nothing.
TEST(ConnectionsInAll, ANewcomerAtTheBoundIsAnsweredAndTheLongestWaitingGoes) {
    web::ServerLimits limits;
    limits.connections_total = 4;
    test::ServerThread server{hello_routes(), limits};
    test::RawSocket idle(server.port());
    idle.send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle.read_until([](const std::string& r) { return r.find("hello idle") != std::string::npos; }));
    std::vector<std::unique_ptr<test::RawSocket>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<test::RawSocket>(server.port(), "127.0.0.2"));

    EXPECT_EQ(status_of(server.port(), "127.0.0.3", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
              "200");
    EXPECT_TRUE(idle.closed_within());
    for (const auto& client : silent) {
        client->send("GET /silent HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(client->read_until([](const std::string& r) { return r.find("hello silent") != std::string::npos; }));
    }
}

}  // namespace
