#pragma once
// The ordered route table: patterns matched against the whole raw request path, first match wins.
//
// Pattern language (all that the store's table uses): literal characters, "\." for a dot, "." for
// any one character, "(\w+)" for a non-empty run of word characters (ASCII letters, digits, "_",
// and the Latin-1 letters and numerals U+00AA, U+00B2, U+00B3, U+00B5, U+00B9, U+00BA,
// U+00BC..U+00BE, U+00C0..U+00D6, U+00D8..U+00F6, U+00F8..U+00FF, each path byte standing for the
// character of the same code) and "(.*)" for any run. Groups are percent-decoded ("+" stays) and
// must then be valid UTF-8, else 400.

#include "web/request_handler.hpp"
#include "web/websocket_handler.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace web {

using RequestFactory = std::function<std::unique_ptr<RequestHandler>()>;
using WebSocketFactory = std::function<std::shared_ptr<WebSocketHandler>()>;

// Files below `root`, for GET and HEAD, with Etag (SHA-512), Last-Modified, ranges, ?v caching.
struct StaticFiles {
    std::filesystem::path root;
};

struct Route {
    std::string pattern;
    std::variant<RequestFactory, WebSocketFactory, StaticFiles> target;
};

class Routes {
public:
    void add(std::string pattern, RequestFactory factory);
    void add(std::string pattern, WebSocketFactory factory);
    void add(std::string pattern, StaticFiles files);

    const std::vector<Route>& entries() const { return routes_; }

private:
    std::vector<Route> routes_;
};

// Helpers that keep a route table readable: request<item_info>(store, catalogue).
template <class Handler, class... Ctx>
RequestFactory request(Ctx&... ctx) {
    return [&ctx...] { return std::make_unique<Handler>(ctx...); };
}

template <class Handler, class... Ctx>
WebSocketFactory websocket(Ctx&... ctx) {
    return [&ctx...] { return std::make_shared<Handler>(ctx...); };
}

}  // namespace web
