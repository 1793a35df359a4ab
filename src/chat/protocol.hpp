#pragma once
// The chat's message forms on both sockets: reading incoming JSON, dispatching by `type`,
// writing JSON messages, and the texts sent to a visitor or written to a record.

#include "text/json.hpp"
#include "text/value.hpp"
#include "web/websocket_handler.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace chat {

// The notices and probe that the chat sends as plain text.
inline constexpr std::string_view offline_notice = "当前客服未在线, 请稍后再咨询!";
inline constexpr std::string_view server_error_notice = "服务端异常, 请刷新页面!";
inline constexpr std::string_view server_error_reason = "服务端异常";
inline constexpr std::string_view token_error_reason = "token错误";
inline constexpr std::string_view probe_text = "__test__";
inline constexpr int policy_violation = 1008;

// `ack` is read only from pages that opted into acknowledgements; for others it is any other type.
enum class MessageType { first_connect, reconnect, chat, ack, other };

// An incoming message nested deeper than 64 levels, or holding more than 100,000 values, is no
// JSON for the chat: no page sends more than a few of either, and reading such a message, writing
// it to the agent and to the log stays within tens of milliseconds.
inline constexpr text::JsonLimits message_limits{64, 100'000};

// Reads one incoming message: a text message as JSON text, a binary one as JSON bytes.
// Throws text::JsonError when it is not JSON or goes past `message_limits`.
text::Value read_message(const web::WebSocketMessage& message);

// The message's `type`, compared exactly. Throws when the message is not an object or has no `type`.
MessageType message_type(const text::Value& message);

// The member `name` of an incoming object; throws std::out_of_range when it is missing.
const text::Value& member(const text::Value& message, std::string_view name);

// Whether the incoming object has the member `name`.
bool has_member(const text::Value& message, std::string_view name);

// Writes `data` as JSON and sends it; throws before sending when it cannot be written or encoded.
web::Task<> send_json(web::WebSocketHandler& connection, const text::Table& data);

// The message that forwards a visitor's `msg` to the agent, with the automatic answer: the JSON of
// {"type": "chat", "dialog_index": ..., "msg": ..., "auto_answer": ...}.
std::string forwarded_chat_json(const std::string& dialog_index, const text::Value& msg, const text::Value& answer);

// Sends a text that may hold lone surrogates; throws before sending when it cannot be encoded.
web::Task<> send_text(web::WebSocketHandler& connection, std::string text);

// What an agent's `msg` becomes for the visitor: a text as it is, an object as escaped JSON text;
// nullopt for every other kind, which is not sent.
std::optional<std::string> agent_reply_text(const text::Value& msg);

// The plain text of a message in a log record: texts as they are, integers in decimal, True,
// False, None, floats by number text, arrays and objects as JSON.
std::string record_text(const text::Value& msg);

// The incoming message as the development switch prints it, with a `password` value left out.
std::string dev_print_text(const web::WebSocketMessage& message, bool hide_password);

}  // namespace chat
