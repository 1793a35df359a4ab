#pragma once
// The agent's WebSocket on /support/<id>/qa: password login, taking a login over by its client
// token, replies to the visitors of this login point's dialogs, and the chat's log records.

#include "chat/acknowledged_delivery.hpp"
#include "text/value.hpp"
#include "web/websocket_handler.hpp"

#include <optional>
#include <string>

namespace store {
struct Store;
}

namespace chat {

struct ChatState;

class support_qa : public web::WebSocketHandler {
public:
    support_qa(store::Store& store, ChatState& state) : store_(store), state_(state) {}

    web::Task<> open(web::Args args) override;
    web::Task<> on_message(web::WebSocketMessage message) override;
    void on_close() override;

    // Sends `data` as one JSON text message.
    web::Task<> write_json(const text::Table& data);

    // The chat's records, named after this connection's agent id and login time. A record that
    // cannot be written is left out: what it describes stands.
    void write_log_login();
    void write_log_new_dialog(const std::string& dialog_index, const std::string& item_id);
    void write_log_receive(const std::string& dialog_index, const text::Value& msg);
    // The same with the message already in its record's text.
    void write_log_receive_text(const std::string& dialog_index, const std::string& msg_text);
    // The text of the 访客发言 record of `msg_text` in `dialog_index`.
    std::string receive_record(const std::string& dialog_index, const std::string& msg_text) const;

    // Takes this connection's current login out of `supports` when it still holds it; returns
    // whether it did.
    bool remove_instance();

    const std::string& support_id() const { return support_id_; }
    const std::string& connect_time() const { return connect_time_; }
    const std::optional<std::string>& support_index() const { return support_index_; }
    bool verified() const { return verified_; }

    // Delivery by acknowledgement on this connection.
    AckChannel& channel() { return channel_; }

private:
    web::Task<> handle(const text::Value& message);
    web::Task<> first_connect(const text::Value& message);
    // Answers {"password_status": false}.
    web::Task<> refuse();
    web::Task<> reconnect(const text::Value& message);
    // Registers this connection under the login that the message's client token opens; false
    // when the token does not open it.
    bool take_over(const text::Value& message);
    web::Task<> chat(const text::Value& message);
    // The page has every visitor message of the dialogs named up to the numbers given.
    void acknowledged(const text::Value& message);
    // After a login was taken up: what the page has leaves, the rest is sent again; a page that
    // acknowledges learns what the server has taken, which dialogs ended and what was given up.
    void resume_login(const text::Value& message);
    // Whether `dialog` belongs to the login that this connection holds.
    bool serves(const std::string& dialog);
    std::shared_ptr<web::WebSocketHandler> self() { return shared_from_this(); }
    // The text of a dialog record: kind, agent id, login time, visitor id, `last`.
    std::string dialog_record(std::string_view kind, const std::string& dialog_index, const std::string& last) const;
    void write_dialog_record(std::string_view kind, const std::string& dialog_index, const std::string& last);

    store::Store& store_;
    ChatState& state_;
    bool verified_ = false;
    std::string connect_time_ = "connect_time";
    std::string support_id_;
    std::optional<std::string> support_index_;
    AckChannel channel_;
};

}  // namespace chat
