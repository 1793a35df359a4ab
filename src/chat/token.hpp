#pragma once
// The start-up token and the client tokens derived from it.
//
// The start-up token never leaves the process: it appears only inside SHA-256 digests, and no
// function here puts it into an exception message.

#include "text/value.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace chat {

// 32 characters drawn uniformly from "0-9a-zA-Z" with the OS's secure random source.
std::string make_token();

// The usable password of an agent file's "客服密码" value (nullptr: key absent): a non-blank text,
// trimmed; anything else gives `token`, which no login can match.
std::string parse_password(const text::Value* pwd, const std::string& token);

// sha256(token + dialog_index) in lower-case hex.
std::string visitor_client_token(const std::string& token, std::string_view dialog_index);

// Whether `client_token` is the visitor client token of `dialog_index`. Throws when
// `dialog_index` is not a text or not encodable as UTF-8; a `client_token` that is not a text
// never matches.
bool visitor_token_matches(const std::string& token, const text::Value& dialog_index,
                           const text::Value& client_token);

// connect_time "|" sha256(token + connect_time + support_index).
std::string agent_client_token(const std::string& token, std::string_view connect_time,
                               std::string_view support_index);

// Tests an agent client token for `support_index`: the login time it carries when it matches,
// nullopt when the login time is not a time stamp "YYYYMMDD_HHMMSS" or the digest differs. Throws
// when either value is not a text, cannot be encoded as UTF-8, or the token holds no "|".
std::optional<std::string> agent_token_login_time(const std::string& token, const text::Value& support_index,
                                                  const text::Value& client_token);

}  // namespace chat
