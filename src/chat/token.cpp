/*
 * Draws the random start-up token and derives from it, by SHA-256, the client tokens that visitors
 * and agents present later. The functions keep no state: a check builds the expected token again
 * from the start-up token and the values presented, then compares the two in constant time. A
 * client token therefore stops matching once the start-up token is another one. An agent's token
 * carries its login time in clear before the digest, because the check needs that time to rebuild
 * the digest.
 */
#include "chat/token.hpp"

#include "platform/platform.hpp"
#include "text/digest.hpp"
#include "text/strings.hpp"

#include <array>
#include <stdexcept>

namespace chat {

namespace {

constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t token_length = 32;

// The reference points into `value`, which must outlive it. The exception names only `what`, not
// the content.
const std::string& text_of(const text::Value& value, const char* what) {
    const std::string* s = value.get_if<std::string>();
    if (!s) throw std::invalid_argument(std::string(what) + " is not a text");
    text::require_utf8(*s);
    return *s;
}

// Whether `text` has the form of a time stamp, "YYYYMMDD_HHMMSS". The login time is joined to the
// support index with nothing between them, so only its fixed length keeps the token of login
// time t and index "11" from opening login time t + "1" with index "1".
bool time_stamp_form(std::string_view text) {
    // Eight digits, '_' at position 8, then six digits. Only the form is tested, so a month 99
    // passes here and the digest has to decide.
    if (text.size() != 15 || text[8] != '_') return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

}  // namespace

std::string make_token() {
    std::string token;
    token.reserve(token_length);
    // About 62 of 64 bytes give a usable character, so one draw is nearly always enough for the 32
    // needed.
    std::array<unsigned char, 64> random{};
    while (token.size() < token_length) {
        platform::secure_random(random.data(), random.size());
        for (unsigned char byte : random) {
            unsigned six_bits = byte & 0x3f;
            if (six_bits >= alphabet.size()) continue;  // 62 and 63 would favour some characters
            token.push_back(alphabet[six_bits]);
            if (token.size() == token_length) break;
        }
    }
    return token;
}

std::string parse_password(const text::Value* pwd, const std::string& token) {
    if (pwd && pwd->is_string()) {
        std::string_view trimmed = text::trim(pwd->as_string());
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return token;
}

std::string visitor_client_token(const std::string& token, std::string_view dialog_index) {
    std::string joined = token;
    joined += dialog_index;
    return text::sha256_hex(joined);
}

bool visitor_token_matches(const std::string& token, const text::Value& dialog_index,
                           const text::Value& client_token) {
    const std::string& index = text_of(dialog_index, "dialog_index");
    const std::string* presented = client_token.get_if<std::string>();
    return presented && text::constant_time_equal(visitor_client_token(token, index), *presented);
}

std::string agent_client_token(const std::string& token, std::string_view connect_time,
                               std::string_view support_index) {
    std::string joined = token;
    joined += connect_time;
    joined += support_index;
    std::string result(connect_time);
    result += '|';
    result += text::sha256_hex(joined);
    return result;
}

std::optional<std::string> agent_token_login_time(const std::string& token, const text::Value& support_index,
                                                  const text::Value& client_token) {
    const std::string& presented = text_of(client_token, "client_token");
    std::size_t bar = presented.find('|');
    if (bar == std::string::npos) throw std::invalid_argument("client_token holds no '|'");
    const std::string& index = text_of(support_index, "support_index");
    // Only the first '|' splits. The comparison below covers the whole presented text, so a
    // further '|' or anything after the digest makes it fail.
    std::string login_time = presented.substr(0, bar);
    if (!time_stamp_form(login_time)) return std::nullopt;
    std::string expected = agent_client_token(token, login_time, index);
    if (!text::constant_time_equal(expected, presented)) return std::nullopt;
    return login_time;
}

}  // namespace chat
