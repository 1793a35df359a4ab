/*
 * Passes a handler's calls on to the exchange it is attached to, which holds the request and the
 * answer being built. The handler keeps only the pointer, so its accessors work only while that is
 * set.
 */
#include "web/request_handler.hpp"

#include "web/exchange.hpp"

#include <stdexcept>
#include <utility>

namespace web {

HttpError::HttpError(int status, std::string explanation)
    : std::runtime_error("HTTP " + std::to_string(status)), status(status), explanation(std::move(explanation)) {}

namespace {

// Turns a call made while no exchange is attached, as in a handler's constructor, into a
// std::logic_error instead of a null dereference.
detail::Exchange& attached(detail::Exchange* exchange) {
    if (!exchange) throw std::logic_error("the handler is not answering a request");
    return *exchange;
}

}  // namespace

// The co_return is never reached, but it makes this a coroutine, so the exception goes to the
// task's promise.
Task<> RequestHandler::get(Args) { throw HttpError(405); co_return; }

void RequestHandler::set_header(std::string_view name, std::string_view value) {
    attached(exchange_).headers().set(name, value);
}

void RequestHandler::write(std::string_view data) { attached(exchange_).body().append(data); }

// Not a coroutine itself: a missing exchange throws at the call, before there is a task to await.
Task<> RequestHandler::finish(std::string_view data) { return attached(exchange_).finish(data); }

bool RequestHandler::finished() const { return attached(exchange_).finished(); }

std::string_view RequestHandler::method() const { return attached(exchange_).method(); }

std::string_view RequestHandler::path() const { return attached(exchange_).path(); }

std::string_view RequestHandler::query() const { return attached(exchange_).query(); }

std::string RequestHandler::remote_address() const { return attached(exchange_).remote_address(); }

std::optional<std::string_view> RequestHandler::header(std::string_view name) const {
    return attached(exchange_).header(name);
}

}  // namespace web
