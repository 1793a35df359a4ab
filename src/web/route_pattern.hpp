#pragma once
// One compiled route pattern (the language of routes.hpp), matched against a whole raw path.

#include <string_view>
#include <vector>

namespace web {

// Whether a path byte is a word character: ASCII letters and digits, "_", and the bytes whose
// Latin-1 characters are letters or numerals.
bool is_word_byte(unsigned char byte);

class RoutePattern {
public:
    // Throws std::invalid_argument for syntax outside the supported language.
    explicit RoutePattern(std::string_view pattern);

    // Matches the whole of `path`; on success `groups` holds the capture groups, in order, as
    // views into `path`.
    bool match(std::string_view path, std::vector<std::string_view>& groups) const;

private:
    enum class Kind { literal, any_char, word_run, any_run };
    struct Token {
        Kind kind;
        char literal = 0;
    };

    bool match_from(std::size_t token, std::string_view path, std::size_t at,
                    std::vector<std::string_view>& groups) const;

    std::vector<Token> tokens_;
};

}  // namespace web
