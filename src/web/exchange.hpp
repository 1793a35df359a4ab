#pragma once
// One request answered by a request handler: the answer being built, and the road from the
// handler's creation to the finished answer (refusals and error pages included).

#include "web/http_types.hpp"
#include "web/request_handler.hpp"
#include "web/response.hpp"
#include "web/routes.hpp"
#include "web/task.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace web::detail {

class BodyTags;
class Connection;

class Exchange {
public:
    // Makes the route's handler, runs it and sends its answer, an error page if it fails.
    static Task<> serve(Connection& connection, const HttpRequest& request, std::string_view path,
                        std::string_view query, const RequestFactory& factory, BodyTags& tags);

    Exchange(Connection& connection, const HttpRequest& request, std::string_view path, std::string_view query,
             RequestHandler& handler, BodyTags& tags);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    ResponseHeaders& headers() { return headers_; }
    std::string& body() { return body_; }
    bool finished() const { return finished_; }

    // Appends `data`, completes the answer (Etag, 304, Content-Length) and sends it.
    Task<> finish(std::string_view data);

    std::string_view method() const;
    std::string_view path() const { return path_; }
    std::string_view query() const { return query_; }
    std::optional<std::string_view> header(std::string_view name) const { return header_value(request_, name); }
    std::string remote_address() const;

private:
    // Fresh default headers, then the handler's own.
    void reset();
    // Resets the answer and finishes it as the error page of `status`, with `explanation`.
    Task<> refuse(int status, std::string explanation = {});
    Task<> complete_and_send();

    Connection& connection_;
    const HttpRequest& request_;
    std::string_view path_;
    std::string_view query_;
    RequestHandler& handler_;
    BodyTags& tags_;
    ResponseHeaders& headers_;
    std::string& body_;
    bool finished_ = false;
};

}  // namespace web::detail
