#pragma once
// The coroutine type of every handler, and the one pause the chat needs.
// Only Asio's small awaitable header is exposed here; Beast stays inside the web layer.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace web {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// The capture groups of a route, percent-decoded and checked as UTF-8, in group order.
using Args = std::vector<std::string>;

// Waits `duration` on the event loop without blocking other work.
Task<> sleep(std::chrono::steady_clock::duration duration);

}  // namespace web
