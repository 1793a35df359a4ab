// Listening (errors, address reuse) and the limits of what a request may be.
#include "server_thread.hpp"
#include "support/client.hpp"

#include "web/request_handler.hpp"
#include "web/routes.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <system_error>

namespace {

class Hello : public web::RequestHandler {
public:
    web::Task<> get(web::Args) override { co_await finish("hello"); }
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

}  // namespace
