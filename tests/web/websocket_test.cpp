// The WebSocket layer: handshake refusals and the origin check, message hand-over one at a time,
// the size limit and what a declared size costs, the budget of messages in progress and each
// address's share of it, UTF-8 checking, the send queue and its bounds, the closing handshake
// with its codes (also with a client that is still sending), pings, and on_close.
#include "allocation_probe.hpp"
#include "server_thread.hpp"
#include "support/client.hpp"
#include "support/raw_socket.hpp"

#include "web/routes.hpp"
#include "web/websocket_handler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What the handlers saw; touched only on the server's loop thread.
struct SocketLog {
    std::vector<std::string> opened;
    std::vector<std::string> notes;
    std::vector<std::string> send_outcomes;
    int closes = 0;
};

std::string burst_message(int i, std::size_t size) {
    std::string message = std::to_string(i) + ":";
    message.append(size, static_cast<char>('a' + i % 26));
    return message;
}

// Commands are "name:argument" texts.
class TestSocket : public web::WebSocketHandler {
public:
    explicit TestSocket(SocketLog& log) : log_(log) {}

    web::Task<> open(web::Args args) override {
        log_.opened.push_back(args.empty() ? "" : args[0]);
        if (!args.empty() && args[0] == "closer") close(1000, "closing at once");
        if (!args.empty() && args[0] == "broken") throw std::runtime_error("open failed");
        co_return;
    }

    web::Task<> on_message(web::WebSocketMessage message) override {
        if (message.binary) {
            co_await write_message("binary:" + std::to_string(message.data.size()));
            co_return;
        }
        const auto colon = message.data.find(':');
        const std::string command = message.data.substr(0, colon);
        const std::string argument = colon == std::string::npos ? "" : message.data.substr(colon + 1);
        if (command == "echo") {
            co_await write_message(argument);
        } else if (command == "size") {
            co_await write_message("size:" + std::to_string(message.data.size()));
        } else if (command == "sleep") {
            co_await web::sleep(std::chrono::milliseconds(std::stoi(argument)));
            co_await write_message("slept");
        } else if (command == "throw") {
            throw std::runtime_error("handling failed");
        } else if (command == "hold") {
            // Holds the message for a while, as a handler pausing it would.
            log_.notes.push_back("holding");
            const bool open = co_await wait_while_open(std::chrono::milliseconds(std::stoi(argument)));
            log_.notes.push_back(open ? "held" : "let go");
            if (open) co_await write_message("held");
        } else if (command == "note") {
            log_.notes.push_back(argument);
        } else if (command == "close") {
            const auto second = argument.find(':');
            close(std::stoi(argument.substr(0, second)), argument.substr(second + 1));
            if (closing()) log_.notes.push_back("closing");
            try {
                co_await write_message("too late");
                log_.notes.push_back("write went out");
            } catch (const web::WebSocketClosed&) {
                log_.notes.push_back("write refused");
            }
        } else if (command == "burst") {
            // Several coroutines send at once; each must learn its own outcome.
            const auto second = argument.find(':');
            const int count = std::stoi(argument.substr(0, second));
            const std::size_t size = std::stoul(argument.substr(second + 1));
            auto self = std::static_pointer_cast<TestSocket>(shared_from_this());
            for (int i = 0; i < count; ++i)
                boost::asio::co_spawn(co_await boost::asio::this_coro::executor, send_one(self, i, size),
                                      boost::asio::detached);
        }
    }

    void on_close() override { ++log_.closes; }

private:
    static web::Task<> send_one(std::shared_ptr<TestSocket> self, int i, std::size_t size) {
        try {
            co_await self->write_message(burst_message(i, size));
            self->log_.send_outcomes.push_back("sent");
        } catch (const web::WebSocketClosed&) {
            self->log_.send_outcomes.push_back("failed");
        }
    }

    SocketLog& log_;
};

// A client frame with a payload shorter than 64 KiB: `first` is the frame's first byte (FIN, the
// reserved bits and the opcode).
std::string raw_frame(unsigned first, const std::string& payload, bool masked = true) {
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    const unsigned char mask_bit = masked ? 0x80 : 0;
    std::string frame;
    frame += static_cast<char>(first);
    if (payload.size() < 126) {
        frame += static_cast<char>(mask_bit | payload.size());
    } else {
        frame += static_cast<char>(mask_bit | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    if (!masked) return frame + payload;
    for (unsigned char m : mask) frame += static_cast<char>(m);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// A masked, final client frame.
std::string client_frame(unsigned opcode, const std::string& payload) { return raw_frame(0x80 | opcode, payload); }

// The head of a masked text frame declaring `length` bytes (mask 0, so the payload goes as it is).
std::string text_frame_head(std::uint64_t length) {
    std::string head = "\x81\xFF";
    for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>(length >> shift);
    return head + std::string(4, '\0');
}

std::string close_frame_payload(unsigned code, const std::string& reason) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason;
}

class WebSocket : public ::testing::Test {
protected:
    web::Routes routes() {
        web::Routes r;
        r.add("/ws/(\\w+)", web::WebSocketFactory([this] { return std::make_shared<TestSocket>(log_); }));
        r.add("/unmakeable", web::WebSocketFactory([]() -> std::shared_ptr<web::WebSocketHandler> {
                  throw std::runtime_error("no handler");
              }));
        return r;
    }

    SocketLog log() {
        SocketLog copy;
        server.on_loop([&] { copy = log_; });
        return copy;
    }

    // Waits until the server has run on_close `count` times (or a while has passed).
    int closes_after_waiting(int count) {
        for (int i = 0; i < 1000 && log().closes < count; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);  // a second on_close would show up now
        return log().closes;
    }

    // The same for a server of other limits whose handlers write into this fixture's log.
    int closes_after_waiting(test::ServerThread& other, int count) {
        const auto closes = [&] {
            int n = 0;
            other.on_loop([&] { n = log_.closes; });
            return n;
        };
        for (int i = 0; i < 1000 && closes() < count; ++i) std::this_thread::sleep_for(10ms);
        return closes();
    }
    std::vector<std::string> notes(test::ServerThread& other) {
        std::vector<std::string> copy;
        other.on_loop([&] { copy = log_.notes; });
        return copy;
    }
    bool noted(test::ServerThread& other, const std::string& note) {
        for (int i = 0; i < 1000; ++i) {
            const auto all = notes(other);
            if (std::find(all.begin(), all.end(), note) != all.end()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A raw connection to `server` whose handshake was answered.
    std::unique_ptr<test::RawSocket> open_raw(test::ServerThread& other, const std::string& source = {},
                                              int receive_buffer = 0) {
        auto socket = std::make_unique<test::RawSocket>(other.port(), source, receive_buffer);
        socket->send(handshake("/ws/a", other.port()));
        EXPECT_TRUE(socket->read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }));
        return socket;
    }

    // The outcomes of the server's sends once there are `count` of them (the client may read the
    // last message before the server's send has finished).
    std::vector<std::string> send_outcomes_after_waiting(std::size_t count) {
        for (int i = 0; i < 1000 && log().send_outcomes.size() < count; ++i) std::this_thread::sleep_for(10ms);
        return log().send_outcomes;
    }

    std::string handshake(const std::string& target, const std::string& extra = "") {
        return handshake(target, port, extra);
    }
    static std::string handshake(const std::string& target, std::uint16_t port, const std::string& extra = "") {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
               extra + "\r\n";
    }

    // The payload of the close frame that the server answers a client's close frame with, or
    // nullopt when none came.
    std::optional<std::string> close_answer(const std::string& client_close_payload) {
        test::RawSocket socket(port);
        socket.send(handshake("/ws/a") + client_frame(8, client_close_payload));
        const auto frame_start = [](const std::string& received) {
            const auto head_end = received.find("\r\n\r\n");
            return head_end == std::string::npos ? head_end : head_end + 4;
        };
        const bool whole = socket.read_until([&](const std::string& received) {
            const auto at = frame_start(received);
            return at != std::string::npos && received.size() >= at + 2 &&
                   received.size() >= at + 2 + static_cast<unsigned char>(received[at + 1]);
        });
        if (!whole || socket.received()[frame_start(socket.received())] != '\x88') return std::nullopt;
        return socket.received().substr(frame_start(socket.received()) + 2);
    }

    SocketLog log_;
    test::ServerThread server{routes()};
    std::uint16_t port = server.port();
};

TEST_F(WebSocket, MalformedHandshakesAreRefused) {
    const test::Headers upgrade = {{"Upgrade", "websocket"}, {"Connection", "keep-alive, Upgrade"}};
    struct Case {
        test::Headers headers;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {{}, 400, "Can \"Upgrade\" only to \"WebSocket\"."},
        {{{"Upgrade", "h2c"}, {"Connection", "Upgrade"}}, 400, "Can \"Upgrade\" only to \"WebSocket\"."},
        {{{"Upgrade", "WebSocket"}, {"Connection", "keep-alive"}}, 400, "\"Connection\" must be \"Upgrade\"."},
        {{{"Upgrade", "websocket"}}, 400, "\"Connection\" must be \"Upgrade\"."},
        {{upgrade[0], upgrade[1], {"Origin", "http://evil.example"}, {"Sec-WebSocket-Version", "13"}}, 403,
         "Cross origin websockets not allowed"},
        {{upgrade[0], upgrade[1], {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}}, 426, ""},
        {{upgrade[0], upgrade[1], {"Sec-WebSocket-Version", "12"}}, 426, ""},
    };
    for (const auto& c : cases) {
        auto r = test::http_get(port, "/ws/x", c.headers);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=UTF-8");
        EXPECT_FALSE(r.header("Access-Control-Allow-Origin").has_value());
        EXPECT_EQ(r.header("Sec-WebSocket-Version"), c.status == 426 ? std::optional<std::string>("7, 8, 13")
                                                                     : std::nullopt);
    }
    EXPECT_EQ(log().opened.size(), 0u);
}

TEST_F(WebSocket, OnlyGetIsAHandshake) {
    for (std::string method : {"POST", "HEAD", "PUT", "BREW"})
        EXPECT_EQ(test::http_request(port, method, "/ws/x", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}).status,
                  405)
            << method;
}

TEST_F(WebSocket, OriginHostMustEqualTheHostHeader) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    EXPECT_NO_THROW(test::WsClient(port, "/ws/a", {{"Origin", "http://" + host}}));
    EXPECT_NO_THROW(test::WsClient(port, "/ws/a", {{"Origin", "https://" + host + "/page?q"}}));
    EXPECT_NO_THROW(test::WsClient(port, "/ws/a", {{"Sec-Websocket-Origin", "http://" + host}}));
    EXPECT_NO_THROW(test::WsClient(port, "/ws/a", {{"Host", "shop.example"}, {"Origin", "http://SHOP.example"}}));
    EXPECT_ANY_THROW(test::WsClient(port, "/ws/a", {{"Origin", "http://127.0.0.1"}}));  // port missing
    EXPECT_ANY_THROW(test::WsClient(port, "/ws/a", {{"Origin", "null"}}));
    EXPECT_ANY_THROW(test::WsClient(port, "/ws/a", {{"Sec-Websocket-Origin", "http://other:1"}}));
    // Origin wins over Sec-Websocket-Origin.
    EXPECT_ANY_THROW(test::WsClient(port, "/ws/a", {{"Origin", "http://other:1"}, {"Sec-Websocket-Origin", "http://" + host}}));
    // Host is compared as written.
    EXPECT_ANY_THROW(test::WsClient(port, "/ws/a", {{"Host", "SHOP.example"}, {"Origin", "http://shop.example"}}));
}

TEST_F(WebSocket, AcceptedHandshakeAnswersWithTheAcceptKey) {
    test::RawSocket socket(port);
    socket.send(handshake("/ws/a"));
    ASSERT_TRUE(socket.read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }));
    const std::string& reply = socket.received();
    EXPECT_EQ(reply.rfind("HTTP/1.1 101 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Sec-WebSocket-Extensions"), std::string::npos);
    EXPECT_EQ(reply.find("Sec-WebSocket-Protocol"), std::string::npos);
    EXPECT_EQ(reply.find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST_F(WebSocket, HandlerThatCannotBeMadeGivesTheErrorPageAndOneWhoseOpenFailsIsDropped) {
    auto refused = test::http_get(port, "/unmakeable", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                                                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                        {"Sec-WebSocket-Version", "13"}});
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "<html><title>500: Internal Server Error</title><body>500: Internal Server Error</body></html>");

    test::RawSocket socket(port);
    socket.send(handshake("/ws/broken") + client_frame(1, "note:after a failed open"));
    EXPECT_TRUE(socket.closed_within());
    EXPECT_EQ(socket.received().rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_EQ(closes_after_waiting(1), 1);
    EXPECT_TRUE(log().notes.empty()) << "a message was handed to a handler whose open failed";
}

TEST_F(WebSocket, OpenGetsTheGroupAndMessagesArriveAsTextOrBytes) {
    test::WsClient client(port, "/ws/caf\xE9");
    client.send_text("echo:\xE5\x95\x86\xE5\x93\x81");
    EXPECT_EQ(client.read_text(), "\xE5\x95\x86\xE5\x93\x81");
    client.send_binary(std::string("\xFF\x00\x01", 3));
    EXPECT_EQ(client.read_text(), "binary:3");
    EXPECT_EQ(log().opened, std::vector<std::string>{"caf\xC3\xA9"});
}

TEST_F(WebSocket, MessagesAreHandedOverOneAtATime) {
    test::WsClient client(port, "/ws/a");
    client.send_text("sleep:300");
    client.send_text("echo:second");
    EXPECT_EQ(client.read_text(), "slept");
    EXPECT_EQ(client.read_text(), "second");
}

TEST_F(WebSocket, ErrorInOnMessageEndsOnlyThatHandling) {
    test::WsClient client(port, "/ws/a");
    client.send_text("throw");
    client.send_text("echo:still open");
    EXPECT_EQ(client.read_text(), "still open");
}

TEST_F(WebSocket, MessageOfTenMebibytesIsHandledAndOneByteMoreClosesWith1009) {
    const std::size_t limit = 10 * 1024 * 1024;
    test::WsClient client(port, "/ws/a");
    client.send_text("size:" + std::string(limit - 5, 'x'));
    EXPECT_EQ(client.read_text(std::chrono::seconds(10)), "size:" + std::to_string(limit));

    try {
        client.send_text("size:" + std::string(limit - 4, 'x'));
    } catch (const std::exception&) {
        // the server may stop the connection while the message is still going out
    }
    auto event = client.read(std::chrono::seconds(10));
    EXPECT_EQ(event.kind, test::WsEvent::closed);
    EXPECT_EQ(event.close_code, 1009);
    EXPECT_EQ(event.data, "message too big");
    EXPECT_EQ(closes_after_waiting(1), 1);
}

// A close that the server sends for what a client sent reaches the client although it is still
// sending: the server reads on, discarding, until the client's close; a socket closed on unread
// input would be reset, and the close lost with it.
TEST_F(WebSocket, CloseReachesAClientThatIsStillSending) {
    const std::size_t limit = 10 * 1024 * 1024;
    std::string binary_frames;  // 4 MiB more, as whole frames
    for (int i = 0; i < 64; ++i) binary_frames += raw_frame(0x82, std::string(65535, 'b'));
    struct Case {
        const char* name;
        std::string sent;
        std::string close;  // the close frame's payload
        bool framed;        // the frames after the refusal can be told apart
    } cases[] = {
        {"message too big", text_frame_head(limit + 1) + std::string(limit + 1, 'a') + binary_frames,
         close_frame_payload(1009, "message too big"), true},
        {"protocol error", raw_frame(0x81, "echo:unmasked", false) + std::string(4 * 1024 * 1024, 'p'),
         close_frame_payload(1002, ""), false},
        {"closed by its handler", client_frame(1, "close:1008:policy") + binary_frames,
         close_frame_payload(1008, "policy"), true},
    };
    int closes = 0;
    for (const Case& c : cases) {
        auto socket = std::make_unique<test::RawSocket>(port);
        socket->send(handshake("/ws/a"));
        ASSERT_TRUE(socket->read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }));
        socket->send(c.sent);  // all of it goes, read by the server while its close waits
        const std::string close = std::string{'\x88', static_cast<char>(c.close.size())} + c.close;
        EXPECT_TRUE(socket->read_until([&](const std::string& r) { return r.find(close) != std::string::npos; }))
            << c.name;
        const auto answered = std::chrono::steady_clock::now();
        socket->send(client_frame(8, close_frame_payload(1000, "")));
        // Where the frames can still be told apart, the client's close ends the connection at
        // once; otherwise the end of its stream does.
        if (!c.framed) socket.reset();
        EXPECT_EQ(closes_after_waiting(closes + 1), closes + 1) << c.name;
        ++closes;
        EXPECT_LT(std::chrono::steady_clock::now() - answered, 4s) << c.name;
    }
}

TEST_F(WebSocket, DeclaredPayloadLengthTakesNoMemoryUntilTheBytesArrive) {
    std::optional<test::RawSocket> socket(std::in_place, port);
    socket->send(handshake("/ws/a"));
    ASSERT_TRUE(socket->read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }));
    test::reset_largest_allocation();
    // A masked text frame that declares just under 10 MiB, of which 256 KiB arrive before the
    // client leaves.
    const std::uint64_t declared = 10 * 1024 * 1024 - 1;
    std::string frame = "\x81\xFF";
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(declared >> shift);
    frame += std::string("\x12\x34\x56\x78", 4);
    socket->send(frame + std::string(256 * 1024, 'a'));
    socket.reset();
    ASSERT_EQ(closes_after_waiting(1), 1);
    EXPECT_LT(test::largest_allocation(), 2u * 1024 * 1024);
}

// Frames that break the protocol fail the connection with a close of code 1002 and hand nothing
// over; fragments make one message, with control frames allowed between them.
TEST_F(WebSocket, FramesAreCheckedAndFragmentsJoined) {
    const std::string protocol_error = std::string("\x88\x02\x03\xEA", 4);
    struct Case {
        const char* name;
        std::string frames;
        std::string answer;  // what the server sends after its handshake answer, up to this
    } cases[] = {
        {"unmasked", raw_frame(0x81, "echo:hi", false), protocol_error},
        {"reserved bit 1", raw_frame(0xC1, "echo:hi"), protocol_error},
        {"reserved bit 2", raw_frame(0xA1, "echo:hi"), protocol_error},
        {"reserved bit 3", raw_frame(0x91, "echo:hi"), protocol_error},
        {"data opcode 3", raw_frame(0x83, "echo:hi"), protocol_error},
        {"control opcode 11", raw_frame(0x8B, ""), protocol_error},
        {"continuation without a start", raw_frame(0x80, "echo:hi"), protocol_error},
        {"new message inside a fragmented one", raw_frame(0x01, "echo:a") + raw_frame(0x81, "echo:b"), protocol_error},
        {"ping over 125 bytes", raw_frame(0x89, std::string(126, 'p')), protocol_error},
        {"fragmented ping", raw_frame(0x09, "p") + raw_frame(0x80, "q"), protocol_error},
        {"ping of 125 bytes", raw_frame(0x89, std::string(125, 'p')),
         std::string("\x8A\x7D", 2) + std::string(125, 'p')},
        {"fragmented text", raw_frame(0x01, "echo:") + raw_frame(0x00, "fra") + raw_frame(0x80, "gments"),
         "\x81\x09" "fragments"},
        {"ping between fragments", raw_frame(0x01, "echo:ab") + raw_frame(0x89, "p") + raw_frame(0x80, "cd"),
         "\x8A\x01p\x81\x04" "abcd"},
        {"fragmented binary", raw_frame(0x02, "xy") + raw_frame(0x80, "z"), "\x81\x08" "binary:3"},
    };
    for (const Case& c : cases) {
        test::RawSocket socket(port);
        socket.send(handshake("/ws/a") + c.frames);
        socket.read_until([&](const std::string& received) {
            const auto head_end = received.find("\r\n\r\n");
            return head_end != std::string::npos && received.size() >= head_end + 4 + c.answer.size();
        });
        const std::string& received = socket.received();
        const auto head_end = received.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << c.name;
        EXPECT_EQ(received.substr(head_end + 4, c.answer.size()), c.answer) << c.name;
    }
    EXPECT_TRUE(log().notes.empty());
}

TEST_F(WebSocket, CloseCodesThatMustNotBeSentFailTheConnectionWith1002) {
    const std::string protocol_error = close_frame_payload(1002, "");
    struct Case {
        std::string payload;
        std::string answer;
    };
    std::vector<Case> cases = {
        {"", ""},                                                 // no code: an empty close
        {"\x03", protocol_error},                                 // one byte
        {close_frame_payload(1000, "\xC3\x28"), protocol_error},  // reason not UTF-8
        {close_frame_payload(1000, "bye"), close_frame_payload(1000, "")},
    };
    for (unsigned code : {0u, 999u, 1004u, 1005u, 1006u, 1015u, 1016u, 2000u, 2999u, 5000u, 65535u})
        cases.push_back({close_frame_payload(code, ""), protocol_error});
    for (unsigned code : {1001u, 1002u, 1003u, 1007u, 1011u, 1012u, 1014u, 3000u, 3999u, 4000u, 4999u})
        cases.push_back({close_frame_payload(code, ""), close_frame_payload(code, "")});
    for (const auto& c : cases) {
        const unsigned sent = c.payload.size() >= 2 ? static_cast<unsigned char>(c.payload[0]) << 8 |
                                                          static_cast<unsigned char>(c.payload[1])
                                                    : 0;
        EXPECT_EQ(close_answer(c.payload), c.answer) << "close code " << sent << " in " << c.payload.size() << " bytes";
    }
}

TEST_F(WebSocket, InvalidUtf8TextDropsTheConnectionWithoutClose) {
    test::WsClient client(port, "/ws/a");
    client.send_text("echo:\xC3\x28");
    auto event = client.read();
    EXPECT_EQ(event.kind, test::WsEvent::closed);
    EXPECT_EQ(event.close_code, 0);
    EXPECT_EQ(closes_after_waiting(1), 1);
}

TEST_F(WebSocket, ConcurrentSendsGoOutWholeAndInCallOrder) {
    test::WsClient client(port, "/ws/a");
    const int count = 12;
    const std::size_t size = 300000;  // large enough that sends overlap
    client.send_text("burst:" + std::to_string(count) + ":" + std::to_string(size));
    for (int i = 0; i < count; ++i) EXPECT_TRUE(client.read_text() == burst_message(i, size)) << "message " << i;
    EXPECT_EQ(send_outcomes_after_waiting(count), std::vector<std::string>(count, "sent"));
}

// Sends are queued and never waited for; a receiver that takes nothing is dropped once its queue
// is over its bound: the send that finds it so fails, and so does every later one.
TEST_F(WebSocket, AQueueOverItsBoundDropsItsReceiver) {
    web::ServerLimits limits;
    limits.websocket.send_queue = 1024 * 1024;
    test::ServerThread limited{routes(), limits};
    auto reader = open_raw(limited, "", 4096);  // never reads
    const int count = 20;
    reader->send(client_frame(1, "burst:" + std::to_string(count) + ":300000"));
    ASSERT_EQ(closes_after_waiting(limited, 1), 1);
    std::vector<std::string> outcomes;
    limited.on_loop([&] { outcomes = log_.send_outcomes; });
    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(count));
    // At least the bound's worth went into the queue, and once a send failed, every later one did.
    const auto first_failure = std::find(outcomes.begin(), outcomes.end(), "failed");
    EXPECT_GE(first_failure - outcomes.begin(), 4);
    EXPECT_NE(first_failure, outcomes.end());
    EXPECT_TRUE(std::all_of(first_failure, outcomes.end(), [](const auto& o) { return o == "failed"; }));
}

// A receiver whose queue the network takes nothing of for the stall time is dropped; one that
// reads keeps its connection. (The system's socket buffers take a few MiB before the queue stalls.)
TEST_F(WebSocket, AReceiverThatTakesNothingForTheStallTimeIsDropped) {
    web::ServerLimits limits;
    limits.websocket.send_stall = 1s;
    limits.websocket.send_queue = 64 * 1024 * 1024;
    test::ServerThread limited{routes(), limits};
    auto reader = open_raw(limited, "", 4096);  // never reads
    auto polite = open_raw(limited);
    const auto sent = std::chrono::steady_clock::now();
    reader->send(client_frame(1, "burst:4:4000000"));
    polite->send(client_frame(1, "burst:4:4000000"));
    EXPECT_TRUE(polite->read_until([](const std::string& r) { return r.size() > 16000000; }, 20s));
    ASSERT_EQ(closes_after_waiting(limited, 1), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 1s);
    polite->send(client_frame(1, "echo:still open"));
    EXPECT_TRUE(polite->read_until([](const std::string& r) { return r.find("still open") != std::string::npos; }));
    EXPECT_EQ(closes_after_waiting(limited, 1), 1);
}

TEST_F(WebSocket, ServerCloseSendsCodeAndReasonAndRefusesLaterWrites) {
    test::WsClient client(port, "/ws/a");
    client.send_text("close:4001:\xE5\x86\x8D\xE8\xA7\x81");
    auto event = client.read();
    EXPECT_EQ(event.kind, test::WsEvent::closed);
    EXPECT_EQ(event.close_code, 4001);
    EXPECT_EQ(event.data, "\xE5\x86\x8D\xE8\xA7\x81");
    EXPECT_EQ(closes_after_waiting(1), 1);
    EXPECT_EQ(log().notes, (std::vector<std::string>{"closing", "write refused"}));
}

TEST_F(WebSocket, ClientCloseOrDropRunsOnCloseOnce) {
    {
        test::WsClient client(port, "/ws/a");
        client.close();
    }
    EXPECT_EQ(closes_after_waiting(1), 1);
    {
        test::WsClient client(port, "/ws/a");
        client.drop();
    }
    EXPECT_EQ(closes_after_waiting(2), 2);
}

TEST_F(WebSocket, MessagesBeforeThePeersCloseAreStillHandedOver) {
    // Frames sent right behind the handshake, before any answer was read.
    std::string reply = test::raw_exchange(port, handshake("/ws/a") + client_frame(1, "close:1000:bye") +
                                                     client_frame(1, "note:after close") +
                                                     client_frame(8, close_frame_payload(1000, "")));
    EXPECT_EQ(reply.rfind("HTTP/1.1 101 ", 0), 0u);
    const std::string server_close = std::string("\x88\x05\x03\xE8", 4) + "bye";
    EXPECT_NE(reply.find(server_close), std::string::npos);
    EXPECT_EQ(closes_after_waiting(1), 1);
    EXPECT_EQ(log().notes, (std::vector<std::string>{"closing", "write refused", "after close"}));
}

TEST_F(WebSocket, PeerThatNeverAnswersTheCloseIsDroppedAfterFiveSeconds) {
    const auto start = std::chrono::steady_clock::now();
    std::string reply = test::raw_exchange(port, handshake("/ws/closer"), 60s);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(reply.find(std::string("\x88\x11\x03\xE8", 4) + "closing at once"), std::string::npos);
    EXPECT_GE(waited, 4500ms);
    // Dropped at all: a timer is never early, but a loaded machine may run it late.
    EXPECT_LT(waited, 60s) << "the connection was not dropped";
    EXPECT_EQ(closes_after_waiting(1), 1);
}

// A frame declaring 10 MiB of which 4 MiB arrived takes about what arrived, in pieces: nothing is
// grown ahead of the bytes.
TEST_F(WebSocket, HalfSentFrameTakesNoMoreThanItsBytes) {
    std::optional<test::RawSocket> socket(std::in_place, port);
    socket->send(handshake("/ws/a"));
    ASSERT_TRUE(socket->read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }));
    const std::string half = text_frame_head(10 * 1024 * 1024 - 1) + std::string(4 * 1024 * 1024, 'a');
    test::reset_largest_allocation();
    socket->send(half);
    // The server reads all of it before it sees the end of the stream and closes.
    socket.reset();
    ASSERT_EQ(closes_after_waiting(1), 1);
    EXPECT_LT(test::largest_allocation(), 1024u * 1024);
}

// Messages in progress share one budget: a connection whose message would take them past it is
// closed with 1013, and what it held is free again for the others.
TEST_F(WebSocket, UnfinishedMessagesShareOneBudget) {
    web::ServerLimits limits;
    limits.websocket.unfinished_messages = 1024 * 1024;
    test::ServerThread limited{routes(), limits};
    auto first = open_raw(limited, "127.0.0.2");
    first->send(text_frame_head(900 * 1024) + std::string(600 * 1024, 'a'));
    auto second = open_raw(limited, "127.0.0.3");
    second->send(text_frame_head(900 * 1024) + std::string(600 * 1024, 'a'));
    EXPECT_TRUE(second->closed_within(5s));
    EXPECT_NE(second->received().find("\x88\x0D\x03\xF5server busy"), std::string::npos);
    first.reset();
    ASSERT_EQ(closes_after_waiting(limited, 2), 2);

    // Both gone: a whole message of the budget's size goes through.
    test::WsClient client(limited.port(), "/ws/a");
    client.send_text("size:" + std::string(1000 * 1000, 'x'));
    EXPECT_EQ(client.read_text(10s), "size:1000005");
}

// No address takes more than its share of that budget, whether its messages are arriving or
// being handled: past it, only the connection that would exceed it is closed.
TEST_F(WebSocket, AnAddressPastItsShareIsRefusedWhileOthersAreServed) {
    web::ServerLimits limits;
    limits.websocket.unfinished_messages = 4 * 1024 * 1024;
    limits.websocket.unfinished_per_address = 1024 * 1024;
    test::ServerThread limited{routes(), limits};
    const std::size_t held = 600000;
    const auto message_of = [](const std::string& command, std::size_t size) {
        return command + std::string(size - command.size(), 'x');
    };

    test::WsClient holder(limited.port(), "/ws/a", {}, "127.0.0.1");
    holder.send_text(message_of("hold:60000:", held));
    ASSERT_TRUE(noted(limited, "holding"));

    // The address's share to the byte, then one byte more.
    test::WsClient fits(limited.port(), "/ws/a", {}, "127.0.0.1");
    fits.send_text(message_of("size:", 1024 * 1024 - held));
    EXPECT_EQ(fits.read_text(10s), "size:" + std::to_string(1024 * 1024 - held));
    test::WsClient over(limited.port(), "/ws/a", {}, "127.0.0.1");
    over.send_text(message_of("size:", 1024 * 1024 - held + 1));
    auto refused = over.read(10s);
    EXPECT_EQ(refused.kind, test::WsEvent::closed);
    EXPECT_EQ(refused.close_code, 1013);

    // Another address has its own share; the holder and the one that fitted stay open.
    test::WsClient other(limited.port(), "/ws/a", {}, "127.0.0.2");
    other.send_text(message_of("size:", 1024 * 1024));
    EXPECT_EQ(other.read_text(10s), "size:1048576");
    fits.send_text("echo:still open");
    EXPECT_EQ(fits.read_text(), "still open");
}

// A message held by its handler is let go as soon as its connection closes, and what it took of
// its address's share is free again.
TEST_F(WebSocket, AHeldMessageIsLetGoWhenItsConnectionCloses) {
    web::ServerLimits limits;
    limits.websocket.unfinished_per_address = 1024 * 1024;
    test::ServerThread limited{routes(), limits};
    const std::string held = "hold:600000:" + std::string(600000, 'x');
    const auto count = [&](const std::string& note) {
        const auto all = notes(limited);
        return std::count(all.begin(), all.end(), note);
    };
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<test::RawSocket>&)> leave;
    } cases[] = {
        {"end of stream", [](std::unique_ptr<test::RawSocket>& s) { s.reset(); }},
        {"close frame", [](std::unique_ptr<test::RawSocket>& s) { s->send(client_frame(8, close_frame_payload(1001, ""))); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        ++round;
        auto holder = open_raw(limited);
        holder->send(text_frame_head(held.size()) + held);
        for (int i = 0; i < 1000 && count("holding") < round; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(count("holding"), round) << c.name;
        c.leave(holder);
        // Let go at once, not after the 600 s of its hold.
        EXPECT_EQ(closes_after_waiting(limited, round), round) << c.name;
        EXPECT_EQ(count("let go"), round) << c.name;
    }
    test::WsClient client(limited.port(), "/ws/a");
    client.send_text("size:" + std::string(1024 * 1024 - 5, 'x'));
    EXPECT_EQ(client.read_text(10s), "size:1048576");
}

// A message whose next byte does not come in time closes its connection; a connection between
// messages is not held to that bound.
TEST_F(WebSocket, StalledMessageClosesItsConnection) {
    web::ServerLimits limits;
    limits.websocket.message_stall = 300ms;
    test::ServerThread limited{routes(), limits};
    test::RawSocket idle(limited.port());
    idle.send(handshake("/ws/a"));
    test::RawSocket stalled(limited.port());
    stalled.send(handshake("/ws/a") + text_frame_head(1000) + std::string(10, 'a'));
    EXPECT_TRUE(stalled.closed_within(8s));
    EXPECT_NE(stalled.received().find("\x88\x11\x03\xF0message stalled"), std::string::npos);
    EXPECT_FALSE(idle.closed_within(100ms));
}

// A silent peer is sent pings and dropped when it does not answer within the pong wait; one that
// answers stays.
TEST_F(WebSocket, PeerThatDoesNotAnswerPingsIsDropped) {
    web::ServerLimits limits;
    limits.websocket.ping_after = 100ms;
    limits.websocket.pong_wait = 2s;
    test::ServerThread limited{routes(), limits};
    auto silent = open_raw(limited);
    auto answering = open_raw(limited);

    const std::string ping("\x89\x00", 2);
    const auto pings = [&](const std::string& r) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = r.find(ping, at)) != std::string::npos; at += 2) ++count;
        return count;
    };
    ASSERT_TRUE(silent->read_until([&](const std::string& r) { return pings(r) > 0; }, 5s));
    const auto pinged = std::chrono::steady_clock::now();
    ASSERT_TRUE(answering->read_until([&](const std::string& r) { return pings(r) > 0; }, 5s));
    answering->send(client_frame(10, ""));
    // Dropped at the end of the pong wait: not before it, and well before a second one.
    EXPECT_TRUE(silent->closed_within(10s));
    const auto waited = std::chrono::steady_clock::now() - pinged;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 3500ms);
    EXPECT_EQ(pings(silent->received()), 1u);
    // The answering peer is asked again and stays while it answers.
    ASSERT_TRUE(answering->read_until([&](const std::string& r) { return pings(r) > 1; }, 10s));
    answering->send(client_frame(10, ""));

    answering->send(client_frame(1, "echo:still here"));
    EXPECT_TRUE(answering->read_until([](const std::string& r) { return r.find("still here") != std::string::npos; }, 5s));
}

TEST_F(WebSocket, PingIsAnsweredWithPong) {
    std::string reply = test::raw_exchange(port, handshake("/ws/a") + client_frame(9, "hi") +
                                                     client_frame(8, close_frame_payload(1000, "")));
    EXPECT_NE(reply.find("\x8A\x02hi"), std::string::npos);
    EXPECT_NE(reply.find(std::string("\x88\x02\x03\xE8", 4)), std::string::npos);  // the close echoed
}

}  // namespace
