#include "web/routes.hpp"

#include "web/route_pattern.hpp"

namespace web {

// Each add checks the pattern at once, so a table with a pattern the server cannot match fails
// while it is built, not on the first request.
void Routes::add(std::string pattern, RequestFactory factory) {
    RoutePattern check(pattern);
    routes_.push_back({std::move(pattern), std::move(factory)});
}

void Routes::add(std::string pattern, WebSocketFactory factory) {
    RoutePattern check(pattern);
    routes_.push_back({std::move(pattern), std::move(factory)});
}

void Routes::add(std::string pattern, StaticFiles files) {
    RoutePattern check(pattern);
    routes_.push_back({std::move(pattern), std::move(files)});
}

}  // namespace web
