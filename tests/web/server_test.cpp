// Listening (errors, address reuse), the limits of what a request may be, where a request ends,
// and what clients sending bodies may hold of the server.
#include "server_thread.hpp"
#include "support/client.hpp"
#include "support/raw_socket.hpp"

#include "web/request_handler.hpp"
#include "web/routes.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <system_error>

namespace {

class Hello : public web::RequestHandler {
public:
    web::Task<> get(web::Args args) override { co_await finish("hello " + args[0]); }
};

web::Routes hello_routes() {
    web::Routes r;
    r.add("/(.*)", web::RequestFactory([] { return std::make_unique<Hello>(); }));
    return r;
}

TEST(Server, PortHeldByAnotherListenerFailsWithSystemError) {
    test::ServerThread first(hello_routes());
    boost::asio::io_context io;
    web::Server second(io, hello_routes());
    EXPECT_THROW(second.listen(first.port(), "127.0.0.1"), std::system_error);
    EXPECT_THROW(second.listen(0, "not an address at all"), std::system_error);
}

TEST(Server, PortCanBeTakenAgainWhileClosedConnectionsLinger) {
    std::uint16_t port;
    {
        test::ServerThread server(hello_routes());
        port = server.port();
        // The server closes this connection first, so the port's side of it lingers in TIME_WAIT.
        EXPECT_NE(test::raw_exchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("hello"),
                  std::string::npos);
    }
    boost::asio::io_context io;
    web::Server again(io, hello_routes());
    EXPECT_NO_THROW(again.listen(port, "127.0.0.1"));
    EXPECT_EQ(again.port(), port);
}

// Serving touches what a loop's thread keeps of its own (the Date line, digests), and then the
// thread ends. The Windows suite also runs this on wine's checked heap, where storage that is
// used after the thread freed it shows.
TEST(Server, LoopThreadEndsCleanlyAfterServing) {
    for (const std::size_t size : {10, 20 * 1024}) {
        test::ServerThread server(hello_routes());
        const auto reply = test::http_get(server.port(), "/" + std::string(size, 'x'));
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.header("Date").has_value());
        EXPECT_TRUE(reply.header("Etag").has_value());
    }
}

class Limits : public ::testing::Test {
protected:
    test::ServerThread server{hello_routes()};
    std::uint16_t port = server.port();
};

TEST_F(Limits, HeaderBlockUpTo64KibIsReadAndALargerOneRefused) {
    auto fits = test::http_get(port, "/", {{"X-Filler", std::string(60 * 1024, 'a')}});
    EXPECT_EQ(fits.status, 200);

    std::string reply = test::raw_exchange(port, "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " +
                                                     std::string(70 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply.substr(0, 40);
}

TEST_F(Limits, BodyOverOneHundredMebibytesIsRefused) {
    std::string reply = test::raw_exchange(port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 104857601\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply.substr(0, 40);
}

TEST_F(Limits, MalformedRequestGets400AndTheConnectionCloses) {
    std::string reply = test::raw_exchange(port, "GET / HTTP/1.1\r\nNo colon here\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply.substr(0, 40);
    EXPECT_EQ(reply.find("hello"), std::string::npos);
}

TEST_F(Limits, ClientWaitingForContinueGetsItBeforeSendingTheBody) {
    std::string reply = test::raw_exchange(
        port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n", std::chrono::milliseconds(300));
    EXPECT_EQ(reply, "HTTP/1.1 100 Continue\r\n\r\n");
}

TEST_F(Limits, Http10ClientGetsOneAnswerAndTheConnectionCloses) {
    std::string reply = test::raw_exchange(port, "GET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.find("hello"), reply.rfind("hello"));
    EXPECT_NE(reply.find("hello"), std::string::npos);
}

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Each head leads a request whose body, read as a proxy that goes by Content-Length or by the
// last coding would read it, holds another request.
TEST_F(Limits, AmbiguousBodyFramingIsRefusedWith400AndNothingBehindItIsServed) {
    const std::string hidden = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string chunked_hidden = "0\r\n\r\n" + hidden;
    const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
    const std::string heads[] = {
        "Transfer-Encoding: chunked, gzip\r\n",
        "Transfer-Encoding: gzip\r\n",
        "Transfer-Encoding: xchunked\r\n",
        "Transfer-Encoding: identity\r\n" + length,
        "Transfer-Encoding: chunked, chunked\r\n",
        "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
        "Transfer-Encoding: chunked\r\n" + length,
        length + "Transfer-Encoding: chunked\r\n",
        "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n",
    };
    for (const auto& head : heads) {
        for (const std::string& body : {hidden, chunked_hidden}) {
            test::RawSocket client(port);
            client.send("POST /bottom_text HTTP/1.1\r\nHost: x\r\n" + head + "\r\n" + body);
            EXPECT_TRUE(client.closed_within()) << head;
            EXPECT_EQ(client.received().rfind("HTTP/1.1 400 ", 0), 0u) << head << client.received();
            EXPECT_EQ(count(client.received(), "HTTP/1.1 "), 1u) << head << client.received();
            EXPECT_EQ(client.received().find("smuggled"), std::string::npos) << head;
        }
    }
}

TEST_F(Limits, ChunkedBodiesAreReadAndTheNextRequestFollows) {
    for (const std::string coding : {"chunked", "gzip, chunked", "CHUNKED"}) {
        test::RawSocket client(port);
        client.send("GET /first HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding +
                    "\r\n\r\n5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\n\r\n"
                    "GET /second HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(client.closed_within()) << coding;
        EXPECT_EQ(count(client.received(), "HTTP/1.1 200 "), 2u) << coding << client.received();
        EXPECT_LT(client.received().find("hello first"), client.received().find("hello second")) << coding;
    }
    // A chunked form body is read whole before it is judged.
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--";
    for (const bool whole : {true, false}) {
        const std::string body = whole ? form : form.substr(0, 20);
        std::ostringstream chunks;
        chunks << std::hex << 10 << "\r\n" << body.substr(0, 10) << "\r\n" << body.size() - 10 << "\r\n"
               << body.substr(10) << "\r\n0\r\n\r\n";
        test::RawSocket client(port);
        client.send("GET /form HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Type: multipart/form-data; boundary=b\r\n\r\n" + chunks.str());
        EXPECT_TRUE(client.closed_within());
        EXPECT_EQ(client.received().rfind(whole ? "HTTP/1.1 200 " : "HTTP/1.1 400 ", 0), 0u) << client.received();
    }
}

// A small budget for unfinished bodies, and a short time that a body may stand still; no
// minimum rate (it has tests of its own), so that only the time a body stands still counts.
class BodyLimits : public ::testing::Test {
protected:
    static constexpr std::size_t budget = 1024 * 1024;
    static web::ServerLimits limits() {
        web::ServerLimits limits{budget, std::chrono::milliseconds(3000)};
        limits.body_min_rate = 0;
        return limits;
    }
    test::ServerThread server{hello_routes(), limits()};
    std::uint16_t port = server.port();

    static std::string post_head(std::size_t length) {
        return "GET /upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n";
    }
};

TEST_F(BodyLimits, BodyThatStandsStillClosesTheConnection) {
    test::RawSocket stalled(port);
    stalled.send(post_head(1000) + std::string(10, 'a'));
    EXPECT_TRUE(stalled.closed_within());
    EXPECT_EQ(stalled.received(), "");
}

TEST_F(BodyLimits, BodyThatKeepsComingIsReadHoweverLongItTakes) {
    test::RawSocket slow(port);
    slow.send(post_head(12));
    for (int i = 0; i < 12; ++i) {
        // Each byte comes well within the time a body may stand still; together they take longer.
        EXPECT_FALSE(slow.answered_within(std::chrono::milliseconds(300)));
        slow.send("a");
    }
    EXPECT_TRUE(slow.closed_within());
    EXPECT_EQ(slow.received().rfind("HTTP/1.1 200 ", 0), 0u) << slow.received();
}

TEST_F(BodyLimits, BodyThatWouldTakeUnfinishedBodiesPastTheBudgetGets503Alone) {
    // Two bodies of 60 % of the budget, each one byte short: whichever the server reads second
    // would take the two past it.
    const std::size_t size = budget * 6 / 10;
    test::RawSocket first(port);
    test::RawSocket second(port);
    first.send(post_head(size) + std::string(size - 1, 'a'));
    second.send(post_head(size) + std::string(size - 1, 'a'));
    test::RawSocket* refused = nullptr;
    for (int i = 0; i < 200 && !refused; ++i) {
        if (first.answered_within(std::chrono::milliseconds(25))) refused = &first;
        else if (second.answered_within(std::chrono::milliseconds(25))) refused = &second;
    }
    ASSERT_NE(refused, nullptr) << "no body was refused";
    EXPECT_TRUE(refused->closed_within());
    EXPECT_EQ(refused->received().rfind("HTTP/1.1 503 ", 0), 0u) << refused->received();
    EXPECT_NE(refused->received().find("Connection: close\r\n"), std::string::npos);

    test::RawSocket& other = refused == &first ? second : first;
    other.send("a");
    EXPECT_TRUE(other.closed_within());
    EXPECT_EQ(other.received().rfind("HTTP/1.1 200 ", 0), 0u) << other.received();

    // Bodies that ended, answered or refused, hold nothing: a body that would not fit beside
    // either of them (the head and the bytes waiting to be read count too) is read.
    test::RawSocket later(port);
    later.send(post_head(budget / 2) + std::string(budget / 2, 'a'));
    EXPECT_TRUE(later.closed_within());
    EXPECT_EQ(later.received().rfind("HTTP/1.1 200 ", 0), 0u) << later.received();
}

}  // namespace
