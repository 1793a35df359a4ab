// Bytes from a client as the server reads them: requests one after another with the server's
// limits, each head checked for unambiguous framing, and a form body checked as a form.
#include "web/form_body.hpp"
#include "web/request_framing.hpp"

#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <cstdlib>
#include <string_view>

namespace http = boost::beast::http;

namespace {

// The multipart rule read the plain way (std::string_view::find), to hold the one-pass search to.
bool plain_multipart_delimiters(std::string_view body, std::string_view boundary) {
    const std::string delimiter = "\r\n--" + std::string(boundary);
    std::size_t at;
    if (body.starts_with(delimiter.substr(2))) {
        at = delimiter.size() - 2;
    } else {
        const std::size_t first = body.find(delimiter);
        if (first == std::string_view::npos) return false;
        at = first + delimiter.size();
    }
    while (!body.substr(at).starts_with("--")) {
        const std::size_t next = body.find(delimiter, at);
        if (next == std::string_view::npos) return false;
        at = next + delimiter.size();
    }
    return true;
}

// A body the two readings judge alike when every part is readable.
void compare_with_plain_reading(std::string_view body) {
    constexpr std::string_view boundary = "a-a";
    const bool readable = web::form_body_readable("multipart/form-data; boundary=a-a", std::nullopt, body);
    if (readable && !plain_multipart_delimiters(body, boundary)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    compare_with_plain_reading(input);
    for (int requests = 0; requests < 8 && !input.empty(); ++requests) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(64 * 1024);
        parser.body_limit(100 * 1024 * 1024);
        parser.eager(true);
        boost::system::error_code ec;
        // Fed in small pieces, as bytes trickle in from a socket.
        std::size_t piece = 1 + size % 97;
        while (!input.empty() && !parser.is_done()) {
            const std::size_t offered = std::min(input.size(), piece);
            const std::size_t used = parser.put(boost::asio::buffer(input.data(), offered), ec);
            input.remove_prefix(used);
            if (parser.is_header_done() && !web::detail::framing_unambiguous(parser.get(), parser.chunked()))
                return 0;
            if (ec == http::error::need_more) {
                // The parser must be offered more than it left unused, as a socket read would.
                ec = {};
                const std::size_t unused = offered - used;
                if (unused == input.size()) return 0;
                piece += unused;
                continue;
            }
            if (ec || used == 0) return 0;
        }
        if (!parser.is_done()) return 0;
        const auto& request = parser.get();
        if (auto type = web::detail::header_value(request, "Content-Type"))
            (void)web::form_body_readable(*type, web::detail::header_value(request, "Content-Encoding"),
                                          request.body());
    }
    return 0;
}
