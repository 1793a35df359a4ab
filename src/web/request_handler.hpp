#pragma once
// Base of every HTTP request handler. A new handler object is made for every request.
//
// Contract (what handlers may rely on):
// - Before the method is looked at, the response is reset (status 200, "Server", "Content-Type"
//   "text/html; charset=UTF-8", "Date") and set_default_headers() runs.
// - Only GET reaches get(); every other method is refused with 405 (after a form body, if any,
//   was parsed; an unparsable one gives 400), HEAD included. The refusal goes through the same
//   reset, so it carries the headers of set_default_headers().
// - An exception escaping get() before the answer was finished becomes the error page (status 500,
//   or the status and explanation of an HttpError). One escaping after the answer was finished is dropped.
// - When get() returns without finishing, the answer is finished with what was written.
// - Finishing a 200 answer to GET adds "Etag" (SHA-1 of the body); a matching If-None-Match
//   ("*" first, or equal tags with W/ ignored on both sides) turns it into a 304 without body,
//   Content-Type or Content-Length.

#include "web/task.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web {

namespace detail {
class Exchange;
}

// Thrown (by handlers or by the web layer) to answer with the error page of `status`. An
// `explanation` (plain text, for people) goes into the page below the status line.
struct HttpError : std::runtime_error {
    explicit HttpError(int status, std::string explanation = {});
    int status;
    std::string explanation;
};

// Thrown by finish() when the connection was already found closed before the answer was written.
struct ConnectionClosed : std::runtime_error {
    ConnectionClosed() : std::runtime_error("connection closed") {}
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // Hook: sets the headers that every answer of this handler carries, error pages included.
    virtual void set_default_headers() {}

    // Hook: answers a GET. The default refuses with 405.
    virtual Task<> get(Args args);

    // Replaces the header of that name (names compare without regard to letter case).
    void set_header(std::string_view name, std::string_view value);
    // Appends bytes to the body; nothing is sent yet.
    void write(std::string_view data);
    // Appends `data`, completes the answer (Etag, 304, Content-Length) and sends it; completes once
    // the whole answer has been handed to the connection. Throws ConnectionClosed only when the
    // connection was already closed before writing; a connection lost while writing does not throw.
    Task<> finish(std::string_view data = {});
    bool finished() const;

    // The request being answered.
    std::string_view method() const;
    std::string_view path() const;   // the raw path, still percent-encoded, without the query
    std::string_view query() const;  // the text after the first "?", or empty
    std::optional<std::string_view> header(std::string_view name) const;
    // The peer's IP address as text (e.g. "192.0.2.7"); empty when it could not be read.
    std::string remote_address() const;

private:
    friend class detail::Exchange;
    detail::Exchange* exchange_ = nullptr;
};

}  // namespace web
