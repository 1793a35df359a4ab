/*
 * Compiles a small regex-like language into a list of tokens and matches paths against it by
 * backtracking. The constructor does all the syntax checking, so matching deals only with four
 * kinds of token. match_from walks the tokens in a loop and calls itself at each capture group to
 * try the rest of the pattern after one possible length.
 */
#include "web/route_pattern.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace web {
namespace {

constexpr std::array<bool, 256> make_word_table() {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    table['_'] = true;
    for (int c : {0xAA, 0xB2, 0xB3, 0xB5, 0xB9, 0xBA, 0xBC, 0xBD, 0xBE}) table[c] = true;
    // In Latin-1 these two are the multiplication and division signs, the only non-letters from
    // 0xC0 up.
    for (int c = 0xC0; c <= 0xFF; ++c) table[c] = c != 0xD7 && c != 0xF7;
    return table;
}

constexpr std::array<bool, 256> word_table = make_word_table();

}  // namespace

bool is_word_byte(unsigned char byte) { return word_table[byte]; }

// The two groups are tested first, because a parenthesis met on its own is refused further down.
// "/item/(\w+)" becomes six literals and one word run. A backslash that ends the pattern or
// precedes a character outside the list, as in "\d", also ends in the exception.
RoutePattern::RoutePattern(std::string_view pattern) {
    constexpr std::string_view word_group = "(\\w+)", any_group = "(.*)";
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.substr(i, word_group.size()) == word_group) {
            tokens_.push_back({Kind::word_run});
            i += word_group.size();
        } else if (pattern.substr(i, any_group.size()) == any_group) {
            tokens_.push_back({Kind::any_run});
            i += any_group.size();
        } else if (pattern[i] == '\\' && i + 1 < pattern.size() &&
                   std::string_view(".\\/-()[]{}*+?|^$").find(pattern[i + 1]) != std::string_view::npos) {
            tokens_.push_back({Kind::literal, pattern[i + 1]});
            i += 2;
        } else if (pattern[i] == '.') {
            // An unescaped dot stands for any one byte, so "/a.css" also fits "/a-css".
            tokens_.push_back({Kind::any_char});
            ++i;
        } else if (std::string_view("\\()[]{}*+?|^$").find(pattern[i]) != std::string_view::npos) {
            throw std::invalid_argument("unsupported route pattern: " + std::string(pattern));
        } else {
            tokens_.push_back({Kind::literal, pattern[i]});
            ++i;
        }
    }
}

// Each failed attempt takes back the group it pushed, so `groups` is empty when this returns
// false.
bool RoutePattern::match(std::string_view path, std::vector<std::string_view>& groups) const {
    groups.clear();
    return match_from(0, path, 0, groups);
}

bool RoutePattern::match_from(std::size_t token, std::string_view path, std::size_t at,
                              std::vector<std::string_view>& groups) const {
    for (; token < tokens_.size(); ++token) {
        const Token& t = tokens_[token];
        switch (t.kind) {
        case Kind::literal:
            if (at >= path.size() || path[at] != t.literal) return false;
            ++at;
            break;
        case Kind::any_char:
            if (at >= path.size()) return false;
            ++at;
            break;
        case Kind::word_run:
        case Kind::any_run: {
            std::size_t end = at;
            if (t.kind == Kind::word_run) {
                while (end < path.size() && is_word_byte(static_cast<unsigned char>(path[end]))) ++end;
                // A word run needs at least one byte, whereas "(.*)" may capture an empty view,
                // even at the end of the path.
                if (end == at) return false;
            } else {
                end = path.size();
            }
            // Longest run first, giving back one character at a time.
            const std::size_t shortest = t.kind == Kind::word_run ? at + 1 : at;
            // The test comes before the decrement, so `stop` runs from `end` down to `shortest`
            // inclusive, even when that is 0. For "(\w+)b" on "abb", the run first takes all three
            // bytes and the literal fails; at stop 2 the literal matches and the group is "ab".
            for (std::size_t stop = end + 1; stop-- > shortest;) {
                groups.push_back(path.substr(at, stop - at));
                if (match_from(token + 1, path, stop, groups)) return true;
                groups.pop_back();
            }
            // The recursive calls have already tried every remaining token, so the loop must not
            // go on from here.
            return false;
        }
        }
    }
    // Text left over after the last token is a mismatch: "/a" does not match "/ab".
    return at == path.size();
}

}  // namespace web
