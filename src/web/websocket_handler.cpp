/*
 * Forwards sends, waits and closes to the connection's session through a weak pointer locked anew
 * on each call. Once the session is gone, sends are refused, waits answer false at once, close
 * does nothing and closing() is true.
 */
#include "web/websocket_handler.hpp"

#include "web/websocket_session.hpp"

namespace web {

Task<> WebSocketHandler::open(Args) { co_return; }

Task<> WebSocketHandler::write_message(std::string text) {
    if (!queue_message(std::move(text))) throw WebSocketClosed();
    co_return;
}

bool WebSocketHandler::queue_message(std::string text) {
    auto session = session_.lock();
    return session && session->queue_message(std::move(text));
}

Task<bool> WebSocketHandler::wait_while_open(std::chrono::steady_clock::duration time) {
    // Held in the coroutine frame, so the session outlives the wait.
    auto session = session_.lock();
    if (!session) co_return false;
    co_return co_await session->wait_while_open(time);
}

void WebSocketHandler::close(int code, std::string reason) {
    if (auto session = session_.lock()) session->close(code, std::move(reason));
}

bool WebSocketHandler::closing() const {
    auto session = session_.lock();
    return !session || session->closing();
}

bool WebSocketHandler::peer_closed() const { return peer_closed_; }

}  // namespace web
