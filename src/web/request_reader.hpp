#pragma once
// Reads the requests of one connection, one after the other, from the bytes it receives. What a
// request holds follows the bytes sent, never what they declare: the head, each chunk-size line and
// the trailers have bounds of their own, a body grows only as its bytes arrive, and all of it is
// charged until the request ends: the head's fields (and the bytes waiting to be read while no
// body is) to its address's account of heads, the body (and the bytes waiting with it) to its
// address's account of bodies. A request without a body is never charged to the bodies.

#include "web/fair_budget.hpp"
#include "web/http_types.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace web::detail {

// The request line and header fields together; a larger head is answered 431.
inline constexpr std::size_t header_limit = 64 * 1024;
// Header fields (and trailer fields) of one request; more are answered 431.
inline constexpr std::size_t header_field_limit = 100;
// A chunk-size line with its extensions and line end, and what of a chunked body may wait to be
// read at once (a chunk-size line, or the last chunk with the trailer section); more is answered
// 400.
inline constexpr std::size_t chunk_framing_limit = 8 * 1024;
inline constexpr std::uint64_t body_limit = 100 * 1024 * 1024;

class RequestReader {
public:
    enum class Progress {
        more,     // wants more bytes (see space() and received())
        head,     // the head has just been read; read() goes on with the body
        done,     // the whole request has been read
        refused,  // the request cannot be read; refusal() says how to answer
    };

    RequestReader(FairBudget::Account heads, FairBudget::Account bodies);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Ends the current request (its memory and charge go with it) and begins the next.
    void next_request();

    // Where the next bytes received go: never empty after read() asked for more, and never more
    // than the bounds leave.
    boost::asio::mutable_buffer space();
    // Takes `n` bytes written to space().
    void received(std::size_t n);

    // Reads what has arrived into the request: its head first, then its body.
    Progress read();
    // The status that answers a refused request: 400, 413, 431 or 503 (a budget is spent).
    int refusal() const { return refusal_; }

    bool waiting_input() const { return input_.size() > 0; }
    bool head_read() const { return parser_->is_header_done(); }
    bool done() const { return parser_->is_done(); }
    bool chunked() const { return parser_->chunked(); }
    bool keep_alive() const { return parser_->keep_alive(); }
    HttpRequest& request() { return parser_->request; }

    // The body bytes of the current request received so far.
    std::uint64_t body_received() const { return parser_ ? parser_->request.body().size() : 0; }

    // The bytes received past the current request; the reader reads no further.
    std::string take_unread();

private:
    // Beast's parser over our request, with the fields counted and a body that grows with its bytes.
    class Parser final : public boost::beast::http::basic_parser<true> {
    public:
        Parser() {}  // (not defaulted: the default would not yet be known where the reader is)

        HttpRequest request;
        std::uint64_t field_bytes = 0;  // what the fields hold, bookkeeping included
        std::size_t fields = 0;

    private:
        using error_code = boost::beast::error_code;
        using string_view = boost::beast::string_view;
        void on_request_impl(boost::beast::http::verb method, string_view method_text, string_view target,
                             int version, error_code& ec) override;
        void on_response_impl(int, string_view, int, error_code&) override {}
        void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value,
                           error_code& ec) override;
        void on_header_impl(error_code&) override {}
        void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
        std::size_t on_body_impl(string_view body, error_code& ec) override;
        void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
        std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
        void on_finish_impl(error_code&) override {}
    };

    void begin();
    Progress refuse(int status);
    bool reading_body() const { return parser_ && parser_->is_header_done() && !parser_->is_done(); }
    // Charges what the request holds to the two accounts; false when one of them refused.
    bool charge();

    FairBudget::Account heads_;
    FairBudget::Account bodies_;
    boost::beast::flat_buffer input_;
    std::optional<Parser> parser_;
    std::size_t head_bytes_ = 0;  // of the current head, those the parser has taken
    int refusal_ = 0;
};

}  // namespace web::detail
