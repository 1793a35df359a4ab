#pragma once
// The three header bases of the storefront's handlers (and the agent page): each sets the headers
// that every answer of its handlers carries, error pages included.

#include "web/request_handler.hpp"

namespace storefront {

// "Access-Control-Allow-Origin: *"; the content type stays the web layer's default.
class Request : public web::RequestHandler {
public:
    void set_default_headers() override;
};

// "Access-Control-Allow-Origin: *" and "Content-Type: text/plain; charset=utf-8".
class Text_Request : public web::RequestHandler {
public:
    void set_default_headers() override;
};

// "Access-Control-Allow-Origin: *" and "Content-Type: text/html; charset=utf-8".
class Html_Request : public web::RequestHandler {
public:
    void set_default_headers() override;
};

}  // namespace storefront
