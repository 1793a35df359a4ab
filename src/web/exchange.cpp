/*
 * Answers one request through a route's handler: makes the handler, checks the request, runs get
 * and sends what was built, or an error page when a step fails. The answer is built in headers and
 * buffers borrowed from the connection, so two exchanges on one connection must not overlap.
 * finished_ marks the point after which no second answer may start; finish and refuse both set it,
 * then share complete_and_send.
 */
#include "web/exchange.hpp"

#include "web/body_tag.hpp"
#include "web/connection.hpp"
#include "web/dispatcher.hpp"
#include "web/entity_tag.hpp"

#include <boost/beast/http/verb.hpp>

#include <stdexcept>

namespace web::detail {

namespace http = boost::beast::http;

Task<> Exchange::serve(Connection& connection, const HttpRequest& request, std::string_view path,
                       std::string_view query, const RequestFactory& factory, BodyTags& tags) {
    std::unique_ptr<RequestHandler> handler = make_handler(factory);
    if (!handler) {
        co_await send_error_page(connection, request, 500);
        co_return;
    }

    // Declared after the handler, so destroyed before it: the destructor still writes to the
    // handler.
    Exchange exchange(connection, request, path, query, *handler, tags);
    // co_await is not allowed inside a catch block, so the blocks only note the failure and the
    // page is sent after them.
    int refusal = 0;
    std::string explanation;
    try {
        exchange.reset();
    } catch (const std::exception&) {
        refusal = 500;
    }
    Args args;
    if (!refusal) refusal = check_request(request, connection.groups(), false, args);
    if (!refusal) {
        try {
            co_await handler->get(std::move(args));
            if (!exchange.finished()) co_await exchange.finish({});
        } catch (const HttpError& error) {
            refusal = error.status;
            explanation = error.explanation;
        } catch (const std::exception&) {
            refusal = 500;
        }
    }
    // An error after the answer was finished sends nothing more.
    if (refusal && !exchange.finished()) co_await exchange.refuse(refusal, std::move(explanation));
}

Exchange::Exchange(Connection& connection, const HttpRequest& request, std::string_view path,
                   std::string_view query, RequestHandler& handler, BodyTags& tags)
    : connection_(connection),
      request_(request),
      path_(path),
      query_(query),
      handler_(handler),
      tags_(tags),
      headers_(connection.response_headers()),
      body_(connection.body_buffer()) {
    body_.clear();
    handler_.exchange_ = this;
}

std::string Exchange::remote_address() const { return connection_.remote_address(); }

Exchange::~Exchange() { handler_.exchange_ = nullptr; }

std::string_view Exchange::method() const {
    auto name = request_.method_string();
    return {name.data(), name.size()};
}

void Exchange::reset() {
    headers_.reset();
    body_.clear();
    handler_.set_default_headers();
}

Task<> Exchange::refuse(int status, std::string explanation) {
    if (connection_.broken()) co_return;
    if (status < 100 || status > 599) status = 500;
    try {
        reset();
    } catch (const std::exception&) {
        // The handler's defaults failed, perhaps for the second time: the page goes out without
        // them.
        headers_.reset();
    }
    headers_.set_status(status);
    body_ = error_page(status, explanation);
    finished_ = true;
    co_await complete_and_send();
}

Task<> Exchange::finish(std::string_view data) {
    if (finished_) throw std::logic_error("the answer was already finished");
    if (connection_.broken()) throw ConnectionClosed();
    body_.append(data);
    // Set before the write, so that if sending throws, serve does not start an error page after
    // part of this answer.
    finished_ = true;
    co_await complete_and_send();
}

Task<> Exchange::complete_and_send() {
    const bool get = request_.method() == http::verb::get;
    if (headers_.status() == 200 && get) {
        const std::string_view etag = tags_.tag(body_);
        if (if_none_match_matches(request_, etag)) headers_.set_status(304);
        headers_.set("Etag", etag);
    }
    // Also reached when the handler chose 304 itself, without any Etag comparison.
    if (headers_.status() == 304) {
        headers_.erase("Content-Type");
        headers_.erase("Content-Encoding");
        headers_.erase("Content-Language");
        headers_.erase("Content-Length");
        body_.clear();
    } else {
        // A HEAD answer keeps the length of the body that was built: 5 bytes give Content-Length
        // 5, though write gets an empty body.
        headers_.set("Content-Length", std::to_string(body_.size()));
    }
    std::string& head = connection_.head_buffer();
    head.clear();
    headers_.write_head(head);
    co_await connection_.write(head, request_.method() == http::verb::head ? std::string_view() : body_);
}

}  // namespace web::detail
