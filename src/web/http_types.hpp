#pragma once
// Beast types used inside the web layer (never by its users).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string_view>

namespace web::detail {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using Socket = boost::asio::ip::tcp::socket;

// The value of a request header, or nullopt when the request has none.
inline std::optional<std::string_view> header_value(const HttpRequest& request, std::string_view name) {
    auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

}  // namespace web::detail
