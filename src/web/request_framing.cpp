/*
 * Judges a request's Transfer-Encoding fields against the parser's own reading of the body, taking
 * several fields as one comma-separated list.
 */
#include "web/request_framing.hpp"

#include "web/header_text.hpp"
#include "web/response.hpp"

namespace web::detail {

namespace http = boost::beast::http;

bool framing_unambiguous(const HttpRequest& request, bool parser_chunked) {
    auto [first, last] = request.equal_range(http::field::transfer_encoding);
    if (first == last) return true;
    if (request.count(http::field::content_length) > 0) return false;
    // The codings in order; "chunked" must be the last one and appear only there.
    int chunked_seen = 0;
    bool ends_chunked = false;
    for (auto field = first; field != last; ++field) {
        std::string_view rest(field->value().data(), field->value().size());
        while (true) {
            const std::size_t comma = rest.find(',');
            const std::string_view coding = trim_blanks(rest.substr(0, comma));
            if (!coding.empty()) {
                // Each non-empty coding overwrites this, so after the loops it speaks for the last
                // one: "chunked, gzip" ends false, while "chunked, chunked" ends true but with a
                // count of 2, and both are refused.
                ends_chunked = same_header_name(coding, "chunked");
                chunked_seen += ends_chunked;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return ends_chunked && chunked_seen == 1 && parser_chunked;
}

}  // namespace web::detail
