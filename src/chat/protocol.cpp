/*
 * Turns socket messages into JSON values and back, and gives a message the form its reader needs.
 * Incoming data goes through read_message(); message_type() then tells the kind, and member()
 * fetches the fields, throwing when one is missing, so that callers need no check for absence.
 * Outgoing text passes send_text(), which checks the encoding before anything is written. The
 * functions keep no state between calls.
 */
#include "chat/protocol.hpp"

#include "text/json.hpp"
#include "text/json_writer.hpp"
#include "text/number_text.hpp"
#include "text/strings.hpp"

#include <stdexcept>

namespace chat {

text::Value read_message(const web::WebSocketMessage& message) {
    return message.binary ? text::read_json_bytes(message.data, message_limits)
                          : text::read_json(message.data, message_limits);
}

// A `type` that is no string, such as 5, counts as `other`, and so does "Chat" with a capital
// letter; a missing one throws in member().
MessageType message_type(const text::Value& message) {
    const text::Value& type = member(message, "type");
    const std::string* name = type.get_if<std::string>();
    if (!name) return MessageType::other;
    if (*name == "first_connect") return MessageType::first_connect;
    if (*name == "reconnect") return MessageType::reconnect;
    if (*name == "chat") return MessageType::chat;
    if (*name == "ack") return MessageType::ack;
    return MessageType::other;
}

// The reference points into `message`, which must outlive it.
const text::Value& member(const text::Value& message, std::string_view name) {
    const text::Table* object = message.get_if<text::Table>();
    if (!object) throw std::invalid_argument("message is not a JSON object");
    const text::Value* value = object->find(name);
    if (!value) throw std::out_of_range("message has no member " + std::string(name));
    return *value;
}

// Unlike member(), answers false for a message that is no object instead of throwing.
bool has_member(const text::Value& message, std::string_view name) {
    const text::Table* object = message.get_if<text::Table>();
    return object && object->find(name) != nullptr;
}

web::Task<> send_json(web::WebSocketHandler& connection, const text::Table& data) {
    co_await send_text(connection, text::write_json(text::Value(data)));
}

std::string forwarded_chat_json(const std::string& dialog_index, const text::Value& msg, const text::Value& answer) {
    // Written straight from the parts: no table of copies is built for each forwarded message.
    std::string json = R"({"type": "chat", "dialog_index": )";
    // append_json() adds the quotes and escapes; the literals around it carry the rest. Dialog
    // "7", msg "hi" and a null answer give {"type": "chat", "dialog_index": "7", "msg": "hi",
    // "auto_answer": null}.
    text::detail::append_json(json, text::Value(dialog_index), {});
    json += R"(, "msg": )";
    text::detail::append_json(json, msg, {});
    json += R"(, "auto_answer": )";
    text::detail::append_json(json, answer, {});
    json += '}';
    return json;
}

web::Task<> send_text(web::WebSocketHandler& connection, std::string text) {
    text::require_utf8(text);
    co_await connection.write_message(std::move(text));
}

std::optional<std::string> agent_reply_text(const text::Value& msg) {
    if (const std::string* s = msg.get_if<std::string>()) return *s;
    if (msg.is_table()) return text::write_json_ascii(msg);
    return std::nullopt;
}

// The number 3 gives 3, true gives True and null gives None; a string goes in without quotes.
std::string record_text(const text::Value& msg) {
    if (const std::string* s = msg.get_if<std::string>()) return *s;
    if (const text::Integer* i = msg.get_if<text::Integer>()) return i->str();
    if (const bool* b = msg.get_if<bool>()) return *b ? "True" : "False";
    if (msg.is_null()) return "None";
    if (const double* d = msg.get_if<double>()) return text::number_text(*d);
    return text::write_json(msg);
}

std::string dev_print_text(const web::WebSocketMessage& message, bool hide_password) {
    if (!hide_password) return message.data;
    try {
        text::Value value = read_message(message);
        if (text::Table* object = value.get_if<text::Table>()) {
            // first_connect reads the password from the outermost object, so this is where it is
            // looked for. A message with one is printed as rewritten JSON, so its spacing may
            // differ from what came in.
            if (text::Value* password = object->find("password")) {
                *password = text::Value("<hidden>");
                return text::write_json(value);
            }
        }
        // A text message without a password is printed just as it came; a binary one is printed as
        // the JSON text of its parsed value.
        if (!message.binary) return message.data;
        return text::write_json(value);
    } catch (const std::exception&) {
        return message.binary ? "<binary message>" : message.data;
    }
}

}  // namespace chat
