// What every answer of a request handler looks like: default headers, the handler's own headers,
// Etag and 304, the error page, refusals of methods and unreadable form bodies.
#include "server_thread.hpp"
#include "support/client.hpp"

#include "web/request_handler.hpp"
#include "web/routes.hpp"

#include "text/digest.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using test::http_get;
using test::http_request;

// Sets headers like the store's header bases do; its get answers with a fixed body, the query
// chooses a failure.
class Page : public web::RequestHandler {
public:
    // These two headers also mark answers made without get: the error tests look for them to see
    // that the defaults were applied.
    void set_default_headers() override {
        set_header("Access-Control-Allow-Origin", "*");
        set_header("Content-Type", "text/plain; charset=utf-8");
    }

    web::Task<> get(web::Args args) override {
        // Set before any branch, so it is already there when get throws, and the error test can
        // show that it is dropped.
        set_header("X-Handler", "set in get");
        const std::string_view q = query();
        if (q == "fail") throw std::runtime_error("broken");
        if (q == "missing") throw web::HttpError(404);
        if (q == "write") {
            // The two pieces are collected into one body, "written in pieces", and the Etag is
            // taken over the whole of it.
            write("written ");
            write("in pieces");
            co_return;  // the framework finishes the answer
        }
        if (q == "late") {
            co_await finish("finished first");
            // By now the answer is finished, so this error can no longer become an error page.
            throw std::runtime_error("after the answer");
        }
        std::string body = "page";
        // Each group of the route is added in brackets: "/page" has none and gives "page", while
        // "/page/x" would give "page [x]".
        for (const auto& arg : args) body += " [" + arg + "]";
        co_await finish(body);
    }
};

// No header of its own: the framework's defaults show.
class Bare : public web::RequestHandler {
public:
    web::Task<> get(web::Args) override { co_await finish("bare"); }
};

// Echoes request data the handler can read.
class Echo : public web::RequestHandler {
public:
    // Joins the four values with "|", so one comparison of the body checks them all. The header is
    // asked for in lower case although the test sends "X-Probe", which makes the lookup's
    // indifference to case part of the check.
    web::Task<> get(web::Args) override {
        std::string body = std::string(method()) + "|" + std::string(path()) + "|" + std::string(query()) + "|" +
                           std::string(header("x-probe").value_or("none"));
        co_await finish(body);
    }
};

// Fails while setting its default headers.
class BrokenHeaders : public web::RequestHandler {
public:
    // Throws before get is reached, so the answer has to be made without complete default headers.
    void set_default_headers() override { throw std::runtime_error("no headers"); }
    web::Task<> get(web::Args) override { co_await finish("never"); }
};

// Fails with a status that HTTP does not have.
class OddStatus : public web::RequestHandler {
public:
    // The query is the status to throw: "/odd?599" throws HttpError(599). It must be a number, or
    // std::stoi throws an error of its own.
    web::Task<> get(web::Args) override {
        throw web::HttpError(std::stoi(std::string(query())));
        // Never reached, but it makes this function a coroutine. Without it the exception would
        // leave the call to get itself instead of coming out through the task.
        co_return;
    }
};

web::Routes routes() {
    web::Routes r;
    // The return type has to be spelled out: a lambda that only throws would be deduced to return
    // void, which does not fit a factory of handlers.
    r.add("/unmakeable", web::RequestFactory([]() -> std::unique_ptr<web::RequestHandler> {
              throw std::runtime_error("no handler");
          }));
    r.add("/broken-headers", web::RequestFactory([] { return std::make_unique<BrokenHeaders>(); }));
    r.add("/odd", web::RequestFactory([] { return std::make_unique<OddStatus>(); }));
    r.add("/page", web::RequestFactory([] { return std::make_unique<Page>(); }));
    // The same handler with one group, which reaches get as an argument. The plain "/page" entry
    // does not take such paths, since a pattern has to match the whole path.
    r.add("/page/(\\w+)", web::RequestFactory([] { return std::make_unique<Page>(); }));
    r.add("/bare", web::RequestFactory([] { return std::make_unique<Bare>(); }));
    r.add("/echo(.*)", web::RequestFactory([] { return std::make_unique<Echo>(); }));
    return r;
}

class ResponseContract : public ::testing::Test {
protected:
    // Must stay declared before port, which is initialised from it. The fixture is built anew for
    // each test, so every test has its own server.
    test::ServerThread server{routes()};
    std::uint16_t port = server.port();
};

// The expected Etag: the SHA-1 of the body in hex, inside the double quotes that belong to an
// entity tag.
std::string quoted_sha1(const std::string& body) { return "\"" + text::sha1_hex(body) + "\""; }

TEST_F(ResponseContract, AnswerCarriesFrameworkAndHandlerHeadersWithEtagOfTheBody) {
    auto r = http_get(port, "/page");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "page");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Handler"), "set in get");
    EXPECT_TRUE(r.header("Server").has_value());
    EXPECT_EQ(r.header("Etag"), quoted_sha1("page"));
    EXPECT_EQ(r.header("Content-Length"), "4");
    ASSERT_TRUE(r.header("Date").has_value());
    EXPECT_TRUE(std::regex_match(*r.header("Date"),
                                 std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
        << *r.header("Date");

    // Bare sets no header at all, so the Content-Type seen here is the framework's default. In
    // Page's answer the handler's own value replaced it.
    auto bare = http_get(port, "/bare");
    EXPECT_EQ(bare.header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_FALSE(bare.header("Access-Control-Allow-Origin").has_value());
}

TEST_F(ResponseContract, AnswerWrittenWithoutFinishIsFinishedByTheFramework) {
    auto r = http_get(port, "/page?write");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "written in pieces");
    EXPECT_EQ(r.header("Etag"), quoted_sha1("written in pieces"));
}

TEST_F(ResponseContract, IfNoneMatchTurnsTheAnswerInto304WithoutBodyOrContentHeaders) {
    const std::string etag = quoted_sha1("page");
    struct Case {
        std::string if_none_match;
        int status;
    };
    // The list rules are the matcher's (entity_tag_test.cpp); here the answer a match gives.
    const Case cases[] = {
        {"\"other\", W/" + etag, 304},
        {"\"other\"", 200},
    };
    for (const auto& c : cases) {
        auto r = http_get(port, "/page", {{"If-None-Match", c.if_none_match}});
        EXPECT_EQ(r.status, c.status) << c.if_none_match;
        // Only the headers that describe the content go. The Etag and the handler's other headers
        // stay, and the Etag is the one a 200 would carry.
        if (c.status == 304) {
            EXPECT_EQ(r.body, "");
            EXPECT_FALSE(r.header("Content-Type").has_value());
            EXPECT_FALSE(r.header("Content-Length").has_value());
            EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
            EXPECT_EQ(r.header("Etag"), etag);
        } else {
            EXPECT_EQ(r.body, "page");
        }
    }
}

TEST_F(ResponseContract, ErrorInGetGivesTheErrorPageWithDefaultHeadersOnly) {
    auto r = http_get(port, "/page?fail");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "<html><title>500: Internal Server Error</title><body>500: Internal Server Error</body></html>");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    // The page is HTML, but the handler's default Content-Type stands, because the error page does
    // not set its own over it.
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // The headers are started again for the error page: the defaults are there, but what get had
    // added before it threw is not.
    EXPECT_FALSE(r.header("X-Handler").has_value()) << "headers set by get are dropped";
    EXPECT_FALSE(r.header("Etag").has_value());
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));

    // An HttpError chooses the status itself, while the runtime_error above becomes a 500.
    auto missing = http_get(port, "/page?missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "<html><title>404: Not Found</title><body>404: Not Found</body></html>");
    EXPECT_EQ(missing.header("Access-Control-Allow-Origin"), "*");
}

// Three ways to fail: the factory throws, the default headers throw, or get throws a status
// outside the usable range. 99 and 600 lie just outside that range, and -404 checks that the sign
// is not lost. Each must end in a complete 500 answer.
TEST_F(ResponseContract, HandlerThatFailsBeforeGetOrWithAnOddStatusGivesTheErrorPage) {
    const std::string page_500 =
        "<html><title>500: Internal Server Error</title><body>500: Internal Server Error</body></html>";
    struct Case {
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        {"/unmakeable", 500, page_500},
        {"/broken-headers", 500, page_500},
        {"/odd?99", 500, page_500},
        {"/odd?600", 500, page_500},
        {"/odd?-404", 500, page_500},
        {"/odd?599", 599, ""},  // the highest there is, taken as it stands
    };
    for (const Case& c : cases) {
        auto r = http_get(port, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        // The body for 599 is left open; the empty string in its case is not compared.
        if (c.status == 500) {
            EXPECT_EQ(r.body, c.body) << c.target;
        }
    }
}

TEST_F(ResponseContract, ErrorAfterFinishIsDroppedAndTheConnectionGoesOn) {
    // Two requests on one connection: the second is answered normally after the dropped error.
    std::string both = test::raw_exchange(port,
                                          "GET /page?late HTTP/1.1\r\nHost: x\r\n\r\n"
                                          "GET /bare HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Both answers arrive in one string. "finished first" can only come from the first request and
    // "bare" only from the second, so finding both shows that the connection outlived the error.
    EXPECT_NE(both.find("finished first"), std::string::npos);
    EXPECT_EQ(both.find("500"), std::string::npos);
    EXPECT_NE(both.find("bare"), std::string::npos);
}

TEST_F(ResponseContract, MethodsOtherThanGetAreRefusedWith405CarryingTheHandlerHeaders) {
    // FROB is no HTTP method at all, yet gets the same 405 as the known ones that the handler does
    // not implement.
    for (std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD", "TRACE", "FROB"}) {
        auto r = http_request(port, method, "/page");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << method;
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << method;
        EXPECT_FALSE(r.header("Allow").has_value());
        // An answer to HEAD carries headers only, so the 405 page is left out there.
        if (method == "HEAD")
            EXPECT_EQ(r.body, "");
        else
            EXPECT_EQ(r.body,
                      "<html><title>405: Method Not Allowed</title><body>405: Method Not Allowed</body></html>");
    }
}

TEST_F(ResponseContract, UnreadableFormBodyIsRefusedWith400BeforeTheMethodCheck) {
    const test::Headers multipart = {{"Content-Type", "multipart/form-data; boundary=xyz"}};
    const std::string good_part = "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--xyz--\r\n";
    struct Case {
        test::Headers headers;
        std::string body;
        int status;
    };
    // Page has no POST, so 405 here means that the body passed the check and the method was
    // refused next. 400 means that the body was refused first. "b=%zz" passes because bad escapes
    // in a urlencoded form are not looked at.
    const Case cases[] = {
        {{{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1&b=%zz", 405},
        {{{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Encoding", "gzip"}}, "a=1", 400},
        {multipart, good_part, 405},
        {multipart, "no delimiter at all", 400},
        {multipart, "--xyz\r\nno header end\r\n--xyz--\r\n", 400},
        {{{"Content-Type", "multipart/form-data"}}, good_part, 400},  // no boundary
        {{{"Content-Type", "application/json"}}, "{not json", 405},   // not a form: not read
    };
    for (const auto& c : cases) {
        auto r = http_request(port, "POST", "/page", c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    }
    // A GET with an unreadable form body is refused too.
    auto r = http_request(port, "GET", "/page", multipart, "garbage");
    // Page does answer GET, so this refusal can only come from the body check.
    EXPECT_EQ(r.status, 400);
}

TEST_F(ResponseContract, UnknownPathFormGets404AndHandlerSeesRawPathAndQuery) {
    // The routes are matched against the target as sent. This one begins with "http:" instead of
    // "/", so "/page" does not match it and no handler is made.
    auto r = http_get(port, "http://elsewhere/page");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "<html><title>404: Not Found</title><body>404: Not Found</body></html>");

    // The target is split at the first "?", so the second one stays in the query: the path is
    // "/echo/a%20b" and the query "x=1?y". The "%20" is not decoded in path().
    auto echo = http_get(port, "/echo/a%20b?x=1?y", {{"X-Probe", "seen"}});
    EXPECT_EQ(echo.body, "GET|/echo/a%20b|x=1?y|seen");
}

TEST_F(ResponseContract, ConnectionIsKeptAliveAcrossRequests) {
    // Only the last request asks for the connection to close, so the first two must leave it open
    // for the third to be answered.
    std::string replies = test::raw_exchange(port,
                                             "GET /bare HTTP/1.1\r\nHost: x\r\n\r\n"
                                             "GET /page HTTP/1.1\r\nHost: x\r\n\r\n"
                                             "GET /bare HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::size_t count = 0;
    // Counts status lines, starting each search one character after the last hit.
    for (std::size_t at = replies.find("HTTP/1.1 200"); at != std::string::npos; at = replies.find("HTTP/1.1 200", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
}

// Answers on one connection share its storage: nothing of an earlier answer (a handler's header,
// a header removed for a 304) may show in a later one.
TEST_F(ResponseContract, LaterAnswerOnTheConnectionCarriesNothingOfAnEarlierOne) {
    // The first request matches its Etag and gets a 304, which removes Content-Type. The second
    // goes to Bare, which sets nothing, so anything left over from Page would show in its answer.
    const std::string replies = test::raw_exchange(
        port, "GET /page HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + quoted_sha1("page") +
                  "\r\n\r\n"
                  "GET /bare HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::size_t second = replies.find("HTTP/1.1 200");
    // The first answer has to be the 304; otherwise the first "200" found would not be the start
    // of the second answer.
    ASSERT_EQ(replies.rfind("HTTP/1.1 304", 0), 0u) << replies;
    // Checked before substr, which throws when given npos.
    ASSERT_NE(second, std::string::npos) << replies;
    const std::string bare = replies.substr(second);
    EXPECT_NE(bare.find("\r\nContent-Type: text/html; charset=UTF-8\r\n"), std::string::npos) << bare;
    EXPECT_NE(bare.find("\r\nEtag: " + quoted_sha1("bare") + "\r\n"), std::string::npos) << bare;
    // X-Handler and the Access-Control header are set by Page alone, so either one here would be
    // left over from the first answer.
    EXPECT_EQ(bare.find("X-Handler"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("Access-Control-Allow-Origin"), std::string::npos) << bare;
}

}  // namespace
