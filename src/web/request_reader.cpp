#include "web/request_reader.hpp"

#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace web::detail {

namespace http = boost::beast::http;
using Progress = RequestReader::Progress;

namespace {

// What one stored field costs beyond its name and value: its links, offsets and line ends, and the
// allocator's own header.
constexpr std::uint64_t field_overhead = 96;
// Reads start small, so that a connection waiting for its request holds little, and grow with
// what arrives up to this.
constexpr std::size_t first_read = 512;
constexpr std::size_t largest_read = 64 * 1024;

int status_for(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit) return 431;
    if (ec == http::error::body_limit) return 413;
    return 400;
}

}  // namespace

void RequestReader::Parser::on_request_impl(http::verb method, string_view method_text, string_view target,
                                            int version, error_code&) {
    request.target(target);
    if (method != http::verb::unknown)
        request.method(method);
    else
        request.method_string(method_text);
    request.version(version);
    field_bytes += method_text.size() + target.size();
}

void RequestReader::Parser::on_field_impl(http::field name, string_view name_text, string_view value,
                                          error_code& ec) {
    if (++fields > header_field_limit) {
        ec = http::error::header_limit;
        return;
    }
    request.insert(name, name_text, value);
    field_bytes += name_text.size() + value.size() + field_overhead;
}

std::size_t RequestReader::Parser::on_body_impl(string_view body, error_code&) {
    request.body().append(body.data(), body.size());
    return body.size();
}

void RequestReader::Parser::on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) {
    std::size_t digits = 1;
    while (size >>= 4) ++digits;
    if (digits + extensions.size() + 2 > chunk_framing_limit) ec = http::error::bad_chunk_extension;
}

std::size_t RequestReader::Parser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
    return on_body_impl(body, ec);
}

RequestReader::RequestReader(FairBudget::Account heads, FairBudget::Account bodies)
    : heads_(std::move(heads)), bodies_(std::move(bodies)) {
    begin();
}

RequestReader::~RequestReader() = default;

void RequestReader::begin() {
    parser_.emplace();
    parser_->header_limit(header_limit);
    parser_->body_limit(body_limit);
    head_bytes_ = 0;
}

void RequestReader::next_request() {
    begin();
    // A connection waiting for its next request holds no buffer.
    if (input_.size() == 0) input_.shrink_to_fit();
    // Only less than before, or the next read refuses the request.
    charge();
}

boost::asio::mutable_buffer RequestReader::space() {
    const std::size_t bound = head_read() ? chunk_framing_limit + largest_read : header_limit - head_bytes_;
    const std::size_t room = bound > input_.size() ? bound - input_.size() : 0;
    const std::size_t want = std::clamp(input_.capacity() - input_.size(), first_read, largest_read);
    return input_.prepare(std::min(room, want));
}

void RequestReader::received(std::size_t n) { input_.commit(n); }

Progress RequestReader::read() {
    if (refusal_) return Progress::refused;
    Parser& parser = *parser_;
    const bool reading_head = !parser.is_header_done();
    // The head alone first, so that its framing is judged before any body is read.
    parser.eager(!reading_head);
    while (input_.size() > 0 && !parser.is_done()) {
        boost::system::error_code ec;
        const std::size_t used = parser.put(input_.data(), ec);
        input_.consume(used);
        if (reading_head) head_bytes_ += used;
        if (ec == http::error::need_more) break;
        if (ec) return refuse(status_for(ec));
        if (used == 0 || (reading_head && parser.is_header_done())) break;
    }
    if (!charge()) return refuse(503);
    if (reading_head) {
        if (parser.is_header_done()) {
            // A body's reads start small again, so that one that trickles in holds little more
            // than its head's fields.
            if (!parser.is_done()) input_.shrink_to_fit();
            if (!charge()) return refuse(503);
            return Progress::head;
        }
        return head_bytes_ + input_.size() >= header_limit ? refuse(431) : Progress::more;
    }
    if (parser.is_done()) return Progress::done;
    // Body bytes are taken as they come: what waits is a chunk-size line or the trailers.
    return input_.size() > chunk_framing_limit ? refuse(400) : Progress::more;
}

bool RequestReader::charge() {
    // The bytes waiting to be read belong to the body while one is read, else to the head.
    const bool body = reading_body();
    const std::uint64_t head_bytes = (parser_ ? parser_->field_bytes : 0) + (body ? 0 : input_.capacity());
    const std::uint64_t body_bytes = body_received() + (body ? input_.capacity() : 0);
    // What shrinks first, so that bytes moving from one account to the other are not counted twice.
    if (head_bytes <= heads_.charge()) return heads_.recharge(head_bytes) && bodies_.recharge(body_bytes);
    return bodies_.recharge(body_bytes) && heads_.recharge(head_bytes);
}

std::string RequestReader::take_unread() {
    auto data = input_.data();
    std::string unread(static_cast<const char*>(data.data()), data.size());
    input_.consume(input_.size());
    input_.shrink_to_fit();
    return unread;
}

Progress RequestReader::refuse(int status) {
    refusal_ = status;
    // Nothing of a refused request is needed to answer it; what it held is free for the others.
    parser_.reset();
    charge();
    return Progress::refused;
}

}  // namespace web::detail
