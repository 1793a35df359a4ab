#pragma once
// Answers one request: finds its route and hands it to a request handler, a WebSocket handler or
// the static files.

#include "web/body_tag.hpp"
#include "web/http_types.hpp"
#include "web/route_pattern.hpp"
#include "web/routes.hpp"
#include "web/static_file_service.hpp"
#include "web/task.hpp"
#include "web/websocket_limits.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

namespace web::detail {

class FairBudget;
class Connection;

// Splits a request target into its path (before the first "?") and query (after it).
struct Target {
    std::string_view path;
    std::string_view query;
};
Target split_target(std::string_view target);

class Dispatcher {
public:
    explicit Dispatcher(Routes routes, WebSocketLimits websocket = {});

    Task<> serve(Connection& connection, const HttpRequest& request);

private:
    struct CompiledRoute {
        RoutePattern pattern;
        const Route* route;
        std::filesystem::path static_root;  // for StaticFiles: absolute and normalised
    };

    Task<> serve_static(Connection& connection, const HttpRequest& request, const CompiledRoute& route,
                        Target target);
    Task<> serve_websocket(Connection& connection, const HttpRequest& request, const WebSocketFactory& factory);

    Routes routes_;
    std::vector<CompiledRoute> compiled_;
    StaticFileService static_files_;
    BodyTags body_tags_;
    WebSocketLimits websocket_;
    std::shared_ptr<FairBudget> unfinished_messages_;
};

// The checks every matched request goes through before its handler runs, in this order: a method
// the server does not know (405), capture groups that are not UTF-8 after decoding (400), a form
// body that cannot be read (400), a method the route does not serve (405). Returns 0 when the
// request passes, with the decoded groups in `args`.
int check_request(const HttpRequest& request, const std::vector<std::string_view>& groups, bool head_allowed,
                  Args& args);

// Writes the standard error page with the framework's own headers only.
Task<> send_error_page(Connection& connection, const HttpRequest& request, int status);

// The handler that a route's factory makes, or null when it throws (the request is then
// answered with 500).
template <class Factory>
auto make_handler(const Factory& factory) -> decltype(factory()) {
    try {
        return factory();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace web::detail
