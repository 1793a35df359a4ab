#pragma once
// The visitor's WebSocket on /item/<id>/chat: numbers dialogs, hands them to the agents in turn,
// takes a dialog up again by its client token, and forwards the visitor's messages.

#include "chat/acknowledged_delivery.hpp"
#include "text/value.hpp"
#include "web/websocket_handler.hpp"

#include <optional>
#include <string>

namespace store {
struct Store;
}

namespace storefront {
struct Catalogue;
}

namespace chat {

struct ChatState;

class item_chat : public web::WebSocketHandler {
public:
    item_chat(store::Store& store, storefront::Catalogue& catalogue, ChatState& state)
        : store_(store), catalogue_(catalogue), state_(state) {}

    web::Task<> open(web::Args args) override;
    web::Task<> on_message(web::WebSocketMessage message) override;
    void on_close() override;

    // Sends `data` as one JSON text message.
    web::Task<> write_json(const text::Table& data);

    // Takes the connection out of dialog_customers (only the entry that holds it) and resets it;
    // a removed connection ignores every further message.
    void remove_instance();

    bool receive_customer = true;  // takes messages
    bool has_support = false;      // the dialog has an agent

    // The dialog served; throws std::logic_error before the first dialog and after removal.
    const std::string& dialog_index() const;
    // The item of the page; throws std::logic_error after removal.
    const std::string& item_id() const;
    bool removed() const { return removed_; }
    bool has_dialog() const { return dialog_index_.has_value(); }

    // Delivery by acknowledgement on this connection.
    AckChannel& channel() { return channel_; }

private:
    web::Task<> handle(const text::Value& message);
    web::Task<> first_connect(const text::Value& message);
    web::Task<> reconnect(const text::Value& message);
    web::Task<> chat(const text::Value& message);
    web::Task<> forward_in_served_dialog(const text::Value& keyword, const text::Value& msg);
    // A numbered message of a page that acknowledges.
    web::Task<> numbered_chat(const text::Value& keyword, const text::Value& msg, std::uint64_t id);
    // The page has every agent reply of its dialog up to the number given.
    void acknowledged(const text::Value& message);
    // Tells the page what the server has taken, that an agent serves the dialog, and what it gave up.
    void greet_taken_up_dialog();
    std::shared_ptr<web::WebSocketHandler> self() { return shared_from_this(); }

    store::Store& store_;
    storefront::Catalogue& catalogue_;
    ChatState& state_;
    std::optional<std::string> item_id_;
    std::optional<std::string> dialog_index_;
    bool removed_ = false;
    AckChannel channel_;
};

}  // namespace chat
