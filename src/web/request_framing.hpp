#pragma once
// Where a request's body ends, read so that this server and any proxy before it cannot disagree.

#include "web/http_types.hpp"

namespace web::detail {

// Whether the request's framing is unambiguous: it has no Transfer-Encoding, or its codings (all
// Transfer-Encoding fields together) end in the one "chunked", the parser reads it as chunked
// (`parser_chunked`), and no Content-Length stands beside it. Any other request is answered 400
// and its connection closed, since what follows its head cannot be told apart from its body.
bool framing_unambiguous(const HttpRequest& request, bool parser_chunked);

}  // namespace web::detail
