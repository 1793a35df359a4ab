#pragma once
// Blocking HTTP and WebSocket clients for tests (Beast underneath), talking to 127.0.0.1.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in received order
    std::string body;

    // The value of a header (names compare without regard to case), or nullopt.
    std::optional<std::string> header(const std::string& name) const;
};

// Sends one request on a new connection and reads the answer (HEAD answers have no body).
// `raw_target` is sent exactly as given (no encoding).
HttpResponse http_request(std::uint16_t port, const std::string& method, const std::string& raw_target,
                          const Headers& headers = {}, const std::string& body = {});
inline HttpResponse http_get(std::uint16_t port, const std::string& raw_target, const Headers& headers = {}) {
    return http_request(port, "GET", raw_target, headers);
}

// Sends raw bytes on a new connection and returns everything the server sends until it closes
// the connection or `timeout` passes.
std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

struct WsEvent {
    enum Kind { text, binary, closed, timeout } kind = timeout;
    std::string data;         // the message, or the close reason
    int close_code = 0;       // for `closed`: the code the server sent (0 when none)
};

class WsClient {
public:
    // Opens a WebSocket to `target` (Host "127.0.0.1:<port>"); throws when the handshake is refused.
    // `source` is the loopback address to connect from (e.g. "127.0.0.2"); empty: the system's choice.
    WsClient(std::uint16_t port, const std::string& target, const Headers& extra_headers = {},
             const std::string& source = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);
    // Sends the texts as text messages in one write, so that they arrive together.
    void send_texts_at_once(const std::vector<std::string>& texts);
    // Waits for the next message or the close; `timeout` when nothing came in time.
    WsEvent read(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // Expects a text message within the timeout; throws otherwise.
    std::string read_text(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // True when nothing arrives within `quiet` (default 200 ms).
    bool silent(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
    // Sends a close frame and waits for the server's answer (best effort).
    void close();
    // Drops the TCP connection without a close frame.
    void drop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace test
