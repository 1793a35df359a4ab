/*
 * Decides whether a request may become a WebSocket connection and computes the key that answers
 * it. check_handshake stops at the first failed check. accept_key checks nothing itself, so an
 * empty key must have been refused before.
 */
#include "web/websocket_handshake.hpp"

#include "web/header_text.hpp"
#include "web/response.hpp"

#include "text/digest.hpp"

#include <boost/beast/core/detail/base64.hpp>

namespace web::detail {
namespace {

// For "keep-alive, Upgrade" the first pass compares "keep-alive", the second "Upgrade" without its
// blank. Without a comma, the whole rest is the last entry.
bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (same_header_name(trim_blanks(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::string origin_host(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = origin.substr(scheme_end + 3);
    // The port stays, since Host carries it too.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string host(rest);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host;
}

std::optional<HandshakeRefusal> check_handshake(const HttpRequest& request) {
    auto upgrade = header_value(request, "Upgrade");
    if (!upgrade || !same_header_name(*upgrade, "websocket"))
        return HandshakeRefusal{400, "Can \"Upgrade\" only to \"WebSocket\"."};
    auto connection = header_value(request, "Connection");
    if (!connection || !has_token(*connection, "upgrade"))
        return HandshakeRefusal{400, "\"Connection\" must be \"Upgrade\"."};
    auto origin = header_value(request, "Origin");
    if (!origin) origin = header_value(request, "Sec-Websocket-Origin");
    // A request with neither origin header skips this check. An origin without "://", such as
    // "null", yields an empty host.
    if (origin && origin_host(*origin) != header_value(request, "Host").value_or(std::string_view()))
        return HandshakeRefusal{403, "Cross origin websockets not allowed"};
    auto version = header_value(request, "Sec-WebSocket-Version");
    if (!version || (*version != "7" && *version != "8" && *version != "13"))
        return HandshakeRefusal{426, "", true};
    auto key = header_value(request, "Sec-WebSocket-Key");
    if (!key || trim_blanks(*key).empty()) return HandshakeRefusal{400, error_page(400)};
    return std::nullopt;
}

std::string accept_key(std::string_view client_key) {
    const std::string hex = text::sha1_hex(std::string(client_key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    unsigned char digest[20];
    // The accept key encodes the 20 raw bytes, not their 40 hex digits: each pair becomes one
    // byte, "b3" giving 179.
    for (std::size_t i = 0; i < sizeof digest; ++i)
        digest[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // 20 bytes need 28 characters, padding included; encode returns the length written.
    std::string encoded(boost::beast::detail::base64::encoded_size(sizeof digest), '\0');
    encoded.resize(boost::beast::detail::base64::encode(encoded.data(), digest, sizeof digest));
    return encoded;
}

}  // namespace web::detail
