#include "web/websocket_handler.hpp"

#include "web/websocket_session.hpp"

namespace web {

Task<> WebSocketHandler::open(Args) { co_return; }

Task<> WebSocketHandler::write_message(std::string text) {
    auto session = session_.lock();
    if (!session || session->closing()) throw WebSocketClosed();
    if (!co_await session->send(detail::Opcode::text, std::move(text))) throw WebSocketClosed();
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
