#include "web/entity_tag.hpp"

namespace web {
namespace {

std::string_view strip_weak(std::string_view tag) {
    return tag.starts_with("W/") ? tag.substr(2) : tag;
}

// Reads an If-None-Match list field line by field line.
class IfNoneMatch {
public:
    explicit IfNoneMatch(std::string_view etag) : etag_(etag) {}

    // Reads the value of the next field line.
    void read(std::string_view line);
    bool matched() const { return matched_; }

private:
    std::string_view etag_;
    bool first_ = true;
    bool matched_ = false;
};

void IfNoneMatch::read(std::string_view line) {
    // The line is scanned for the tokens "*", "\"...\"" and "W/\"...\"", skipping anything else.
    std::size_t i = 0;
    while (!matched_ && i < line.size()) {
        if (line[i] == '*') {
            matched_ = first_;
            first_ = false;
            ++i;
            continue;
        }
        std::size_t start = i;
        std::size_t quote = line.compare(i, 3, "W/\"") == 0 ? i + 2 : i;
        if (line[quote] == '"') {
            std::size_t close = line.find('"', quote + 1);
            if (close != std::string_view::npos) {
                matched_ = strip_weak(line.substr(start, close + 1 - start)) == strip_weak(etag_);
                first_ = false;
                i = close + 1;
                continue;
            }
        }
        ++i;
    }
}

}  // namespace

namespace detail {

bool if_none_match_matches(const HttpRequest& request, std::string_view etag) {
    IfNoneMatch test(etag);
    auto [line, end] = request.equal_range(boost::beast::http::field::if_none_match);
    for (; line != end && !test.matched(); ++line)
        test.read(std::string_view(line->value().data(), line->value().size()));
    return test.matched();
}

}  // namespace detail

}  // namespace web
