/*
 * Gives each handler base its answer headers: all of them allow any origin, and the text and HTML
 * bases also declare a UTF-8 content type.
 */
#include "storefront/header_bases.hpp"

namespace storefront {

namespace {
constexpr std::string_view allow_origin = "Access-Control-Allow-Origin";
}

void Request::set_default_headers() {
    set_header(allow_origin, "*");
}

void Text_Request::set_default_headers() {
    set_header(allow_origin, "*");
    set_header("Content-Type", "text/plain; charset=utf-8");
}

void Html_Request::set_default_headers() {
    set_header(allow_origin, "*");
    set_header("Content-Type", "text/html; charset=utf-8");
}

}  // namespace storefront
