/*
 * Takes a parsed request to the first route whose pattern matches its path, then branches on the
 * kind of target that route holds. The captured groups stay in the connection's reusable vector,
 * where the later steps pick them up. Static files and WebSocket handshakes pass the common
 * request checks here before anything is served, and refusals are written through the connection's
 * head buffer. A completed handshake moves the socket, the unread bytes and the address slot out
 * of the connection into a session that runs as its own coroutine.
 */
#include "web/dispatcher.hpp"

#include "web/fair_budget.hpp"
#include "web/connection.hpp"
#include "web/exchange.hpp"
#include "web/form_body.hpp"
#include "web/response.hpp"
#include "web/url_text.hpp"
#include "web/websocket_handshake.hpp"
#include "web/websocket_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/http/verb.hpp>

#include <type_traits>

namespace web::detail {

namespace http = boost::beast::http;

namespace {

// Known does not mean served: PUT passes here, yet a static route still answers it with 405 at the
// end of its checks.
bool known_method(http::verb method) {
    switch (method) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::post:
    case http::verb::delete_:
    case http::verb::patch:
    case http::verb::put:
    case http::verb::options:
        return true;
    default:
        return false;
    }
}

// Purely textual, so symbolic links are not resolved. Normalising keeps a trailing separator,
// which leaves the path without a file name: "/srv/www/" becomes "/srv/www", while "/" is left as
// it is.
std::filesystem::path absolute_root(const std::filesystem::path& root) {
    std::filesystem::path absolute = std::filesystem::absolute(root).lexically_normal();
    if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
    return absolute;
}

}  // namespace

// Both parts are views into the target and live no longer than it does. Only the first "?" splits:
// "/a?b?c" gives "/a" and "b?c"; "/a?" and "/a" both give an empty query.
Target split_target(std::string_view target) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return {target, {}};
    return {target.substr(0, question), target.substr(question + 1)};
}

int check_request(const HttpRequest& request, const std::vector<std::string_view>& groups, bool head_allowed,
                  Args& args) {
    const http::verb method = request.method();
    if (!known_method(method)) return 405;
    args.clear();
    for (std::string_view group : groups) {
        // A refusal here leaves the groups decoded so far in `args`, so its content counts only
        // when the result is 0.
        auto decoded = decode_path_group(group);
        if (!decoded) return 400;
        args.push_back(std::move(*decoded));
    }
    // This comes before the test of the route's own methods, so a POST with an unreadable form
    // gets 400 even where a readable one would get 405.
    if (auto type = header_value(request, "Content-Type");
        type && !form_body_readable(*type, header_value(request, "Content-Encoding"), request.body()))
        return 400;
    if (method != http::verb::get && !(head_allowed && method == http::verb::head)) return 405;
    return 0;
}

Task<> send_error_page(Connection& connection, const HttpRequest& request, int status) {
    std::string& head = connection.head_buffer();
    std::string& body = connection.body_buffer();
    body = error_page(status);
    head.clear();
    begin_head(head, status);
    append_server_and_date(head);
    append_header(head, "Content-Type", default_content_type);
    append_header(head, "Content-Length", body.size());
    end_head(head);
    // For HEAD the Content-Length still gives the page's size, but the page itself is held back.
    // Both buffers belong to the connection, so the views stay valid while the write is suspended.
    co_await connection.write(head, request.method() == http::verb::head ? std::string_view() : body);
}

Dispatcher::Dispatcher(Routes routes, WebSocketLimits websocket)
    : routes_(std::move(routes)),
      websocket_(websocket),
      unfinished_messages_(std::make_shared<FairBudget>(websocket.unfinished_messages, websocket.unfinished_per_address)) {
    // Iterates over the member, not the moved-from parameter: each compiled route keeps a pointer
    // into `routes_`, whose entries must therefore stay in place.
    for (const Route& route : routes_.entries()) {
        std::filesystem::path root;
        if (auto* files = std::get_if<StaticFiles>(&route.target)) root = absolute_root(files->root);
        compiled_.push_back({RoutePattern(route.pattern), &route, std::move(root)});
    }
}

Task<> Dispatcher::serve(Connection& connection, const HttpRequest& request) {
    const std::string_view raw_target(request.target().data(), request.target().size());
    const Target target = split_target(raw_target);
    auto& groups = connection.groups();
    const CompiledRoute* found = nullptr;
    // Table order decides between overlapping patterns, since the search stops at the first match.
    for (const CompiledRoute& route : compiled_)
        if (route.pattern.match(target.path, groups)) {
            found = &route;
            break;
        }
    if (!found) {
        // An unknown method gets 405 even without a route, the same answer the checks give it on a
        // matched one.
        co_await send_error_page(connection, request, known_method(request.method()) ? 404 : 405);
        co_return;
    }

    // Whatever is neither of the two factories is treated as static files, so a new kind of target
    // needs its own branch before the last one.
    const auto& handler_target = found->route->target;
    if (auto* factory = std::get_if<RequestFactory>(&handler_target))
        co_await Exchange::serve(connection, request, target.path, target.query, *factory, body_tags_);
    else if (auto* websocket = std::get_if<WebSocketFactory>(&handler_target))
        co_await serve_websocket(connection, request, *websocket);
    else
        co_await serve_static(connection, request, *found, target);
}

Task<> Dispatcher::serve_static(Connection& connection, const HttpRequest& request, const CompiledRoute& route,
                                Target target) {
    Args args;
    if (int refusal = check_request(request, connection.groups(), true, args)) {
        co_await send_error_page(connection, request, refusal);
        co_return;
    }
    // A static route's one group names the file; a pattern without a group names the root.
    const std::string relative = args.empty() ? std::string() : args.front();
    // `relative` is a local of this coroutine, so it outlives the awaited call.
    co_await static_files_.serve(connection, request, route.static_root, relative, target.query);
}

Task<> Dispatcher::serve_websocket(Connection& connection, const HttpRequest& request,
                                   const WebSocketFactory& factory) {
    Args args;
    // HEAD is not allowed here, so any method but GET ends with 405 before the handshake headers
    // are looked at.
    if (int refusal = check_request(request, connection.groups(), false, args)) {
        co_await send_error_page(connection, request, refusal);
        co_return;
    }
    if (auto refusal = check_handshake(request)) {
        std::string& head = connection.head_buffer();
        head.clear();
        begin_head(head, refusal->status);
        append_server_and_date(head);
        append_header(head, "Content-Type", default_content_type);
        if (refusal->offer_versions) append_header(head, "Sec-WebSocket-Version", "7, 8, 13");
        append_header(head, "Content-Length", refusal->body.size());
        end_head(head);
        co_await connection.write(head, refusal->body);
        co_return;
    }

    // The handler is made before the 101 goes out: a factory that fails can still be answered with
    // 500, which is impossible once the protocol has switched.
    std::shared_ptr<WebSocketHandler> handler = make_handler(factory);
    if (!handler) {
        co_await send_error_page(connection, request, 500);
        co_return;
    }

    std::string& head = connection.head_buffer();
    head.clear();
    begin_head(head, 101);
    append_server_and_date(head);
    append_header(head, "Upgrade", "websocket");
    append_header(head, "Connection", "Upgrade");
    append_header(head, "Sec-WebSocket-Accept", accept_key(*header_value(request, "Sec-WebSocket-Key")));
    end_head(head);
    // On failure the connection still owns its socket and slot, and being marked broken it ends
    // its loop and closes them itself.
    if (!co_await connection.write(head)) co_return;

    // The session lives on by itself; the HTTP connection and its buffers end here.
    Socket socket = connection.take_socket();
    // The client may have left already; the error code keeps that from throwing, and the handler's
    // address is then not set. The address is read from the taken socket because the connection's
    // own has been moved from.
    boost::system::error_code no_peer;
    const auto peer = socket.remote_endpoint(no_peer);
    if (!no_peer) handler->remote_address_ = peer.address().to_string();
    // Bytes the client sent right behind its handshake were already read by the HTTP side; they go
    // along so that the session does not lose them. The account opened for the peer's address
    // draws on the one budget shared by this dispatcher's sessions.
    auto session = std::make_shared<WebSocketSession>(std::move(socket), connection.take_unread_input(),
                                                      std::move(handler), websocket_,
                                                      unfinished_messages_->open(peer.address()));
    // The session holds the connection's place among its address's until it ends.
    boost::asio::co_spawn(session->executor(), session->run(std::move(args)),
                          [slot = std::make_shared<AddressSlots::Slot>(connection.take_slot())](std::exception_ptr) {});
}

}  // namespace web::detail
