#include "chat/item_chat.hpp"

#include "chat/chat_state.hpp"
#include "chat/dialog_assignment.hpp"
#include "chat/kept_replies.hpp"
#include "chat/protocol.hpp"
#include "chat/support_qa.hpp"
#include "chat/token.hpp"
#include "platform/platform.hpp"
#include "store/store.hpp"

#include <exception>
#include <stdexcept>

namespace chat {

web::Task<> item_chat::open(web::Args args) {
    item_id_ = platform::name_as_stored(store_.items_dir, args.at(0));
    co_return;
}

web::Task<> item_chat::on_message(web::WebSocketMessage message) {
    if (store_.is_dev) platform::print_line(dev_print_text(message, false));
    if (!receive_customer) co_return;
    // An address that has added its share to the log waits until enough of it has leaked away:
    // its messages are slowed, not dropped. A waiting message still counts against its address's
    // share of the messages in progress, and the connection reads nothing else meanwhile; one
    // whose connection closes during the wait is let go at once.
    const auto pace = store_.log_shares.leak_time(
        store_.log_shares.add(remote_address(), PacingClock::now(), static_cast<double>(message.data.size())));
    if (pace > PacingClock::duration::zero()) {
        if (!co_await wait_while_open(pace) || removed_) co_return;
    }
    std::exception_ptr error;
    try {
        text::Value value = read_message(message);
        co_await handle(value);
    } catch (...) {
        error = std::current_exception();
    }
    if (!removed_) receive_customer = true;
    if (error && store_.is_dev) std::rethrow_exception(error);
}

web::Task<> item_chat::handle(const text::Value& message) {
    switch (message_type(message)) {
        case MessageType::first_connect: co_await first_connect(); break;
        case MessageType::reconnect: co_await reconnect(message); break;
        case MessageType::chat: co_await chat(message); break;
        case MessageType::other: break;
    }
}

web::Task<> item_chat::first_connect() {
    receive_customer = false;
    // An address that starts dialogs faster than its allowance waits its turn before the dialog
    // is numbered, so the registries and the agents' consoles grow no faster than that.
    const auto delay = state_.dialog_pacing.delay(remote_address(), PacingClock::now());
    if (delay > PacingClock::duration::zero()) {
        co_await web::sleep(delay);
        if (removed_) co_return;
    }
    dialog_index_ = std::to_string(++state_.used_dialog_index);
    std::string client_token = visitor_client_token(store_.token, *dialog_index_);
    state_.dialog_customers.set(*dialog_index_, std::static_pointer_cast<item_chat>(shared_from_this()));
    const text::Table first_reply =
        text::make_table({{"dialog_index", *dialog_index_}, {"client_token", client_token}});
    co_await write_json(first_reply);
    co_await search_agent(state_, catalogue_, *this, nullptr, store_.is_dev);
}

web::Task<> item_chat::reconnect(const text::Value& message) {
    receive_customer = false;
    const text::Value& index = member(message, "dialog_index");
    const text::Value& client_token = member(message, "client_token");
    if (!visitor_token_matches(store_.token, index, client_token)) {
        close(policy_violation, std::string(token_error_reason));
        remove_instance();
        co_return;
    }
    dialog_index_ = index.as_string();
    state_.dialog_customers.set(*dialog_index_, std::static_pointer_cast<item_chat>(shared_from_this()));
    has_support = true;
    // The agent's replies sent while no connection held the dialog come first, in order.
    co_await deliver_kept_replies(state_, store_.log, *dialog_index_);
}

web::Task<> item_chat::chat(const text::Value& message) {
    const text::Value& keyword = member(message, "keyword");
    const text::Value& msg = member(message, "msg");
    if (has_support) {
        co_await forward_in_served_dialog(keyword, msg);
        co_return;
    }
    receive_customer = false;
    VisitorMessage late{keyword, msg};
    co_await search_agent(state_, catalogue_, *this, &late, store_.is_dev);
}

web::Task<> item_chat::forward_in_served_dialog(const text::Value& keyword, const text::Value& msg) {
    bool forwarded = false;
    try {
        const std::string dialog = dialog_index();
        const std::string item = item_id();
        auto bound = state_.dialog_support_indexes.find(dialog);
        if (bound == state_.dialog_support_indexes.end()) throw std::runtime_error("dialog has no agent");
        std::shared_ptr<support_qa> agent = state_.supports.find(bound->second);
        if (!agent) throw std::runtime_error("agent login is gone");
        const VisitorMessage message{keyword, msg};
        co_await forward_visitor_message(*agent, catalogue_, dialog, item, message);
        forwarded = true;
    } catch (...) {
    }
    if (!forwarded) co_await write_message(std::string(offline_notice));
}

void item_chat::on_close() { remove_instance(); }

web::Task<> item_chat::write_json(const text::Table& data) { co_await send_json(*this, data); }

void item_chat::remove_instance() {
    try {
        if (dialog_index_) state_.dialog_customers.erase_if_holds(*dialog_index_, this);
    } catch (...) {
    }
    receive_customer = false;
    has_support = false;
    item_id_.reset();
    dialog_index_.reset();
    removed_ = true;
}

const std::string& item_chat::dialog_index() const {
    if (!dialog_index_) throw std::logic_error("the connection has no dialog");
    return *dialog_index_;
}

const std::string& item_chat::item_id() const {
    if (!item_id_) throw std::logic_error("the connection has no item");
    return *item_id_;
}

}  // namespace chat
