// A request target through route matching and decoding, as the dispatcher takes it: the path
// matched against the store's patterns, the groups decoded (valid UTF-8 or refused), the query
// decoded and searched.
#include "text/strings.hpp"
#include "web/route_pattern.hpp"
#include "web/url_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// The lambda runs on the first call only, so later inputs reuse the compiled patterns.
const std::vector<web::RoutePattern>& patterns() {
    static const std::vector<web::RoutePattern> compiled = [] {
        std::vector<web::RoutePattern> list;
        for (const char* pattern : {R"(/itemids\.json)", R"(/item/(\w+)/info\.json)", R"(/item/(\w+)/desc)",
                                    R"(/item/(\w+)/chat)", R"(/item/(.*))", R"(/)", R"(/site.ico)",
                                    R"(/support/(\w+))", R"(/support/(\w+)/qa)", R"(/(.*))", R"(/(\w+)/(.*)/(\w+))"})
            list.emplace_back(pattern);
        return list;
    }();
    return compiled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const std::size_t question = target.find('?');
    // Without a '?', find gives npos and the path is the whole target. "/item/a?v=1?x" splits at
    // the first '?' into "/item/a" and "v=1?x".
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    std::vector<std::string_view> groups;
    for (const auto& pattern : patterns()) {
        // A match does not end the loop: one path may fit several patterns, and the groups of each
        // are checked.
        if (!pattern.match(path, groups)) continue;
        for (std::string_view group : groups) {
            // Groups must be views into the path itself, not into a copy. An empty group at the
            // very end passes, since its start equals the path's end.
            if (group.data() < path.data() || group.data() + group.size() > path.data() + path.size()) std::abort();
            // A refused group is a valid outcome; only a decoded text that is not UTF-8 aborts.
            if (auto decoded = web::decode_path_group(group); decoded && !text::is_valid_utf8(*decoded)) std::abort();
        }
    }
    (void)web::percent_decode(query, true);
    (void)web::percent_decode(path, false);
    (void)web::query_has_argument(query, "v");
    return 0;
}
