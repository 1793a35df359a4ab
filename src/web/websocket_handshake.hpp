#pragma once
// The server side of the WebSocket opening handshake: the checks that refuse it, and the accept key.

#include "web/http_types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace web::detail {

struct HandshakeRefusal {
    int status;
    std::string body;
    bool offer_versions = false;  // send "Sec-WebSocket-Version: 7, 8, 13"
};

// The refusal of a GET on a WebSocket route, or nullopt when the handshake can be accepted.
// Checked in order: Upgrade, Connection, origin, version, key.
std::optional<HandshakeRefusal> check_handshake(const HttpRequest& request);

// The host part of an origin ("http://Shop.example:8080/x" gives "shop.example:8080").
std::string origin_host(std::string_view origin);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string accept_key(std::string_view client_key);

}  // namespace web::detail
