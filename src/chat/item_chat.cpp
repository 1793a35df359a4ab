#include "chat/item_chat.hpp"

#include "chat/chat_state.hpp"
#include "chat/dialog_assignment.hpp"
#include "chat/protocol.hpp"
#include "chat/support_qa.hpp"
#include "chat/token.hpp"
#include "platform/platform.hpp"
#include "store/store.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <stdexcept>

namespace chat {

web::Task<> item_chat::open(web::Args args) {
    item_id_ = platform::name_as_stored(store_.items_dir, args.at(0));
    channel_.serial = ++state_.used_connection_serial;
    if (!state_.executor) state_.executor = co_await boost::asio::this_coro::executor;
    state_.log = &store_.log;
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
        case MessageType::first_connect: co_await first_connect(message); break;
        case MessageType::reconnect: co_await reconnect(message); break;
        case MessageType::chat: co_await chat(message); break;
        case MessageType::ack:
            if (channel_.acks) acknowledged(message);
            break;
        case MessageType::other: break;
    }
}

web::Task<> item_chat::first_connect(const text::Value& message) {
    receive_customer = false;
    // A page that acknowledges moves its visitor to a new dialog on the connection that holds the
    // old one: the old dialog ends, so that one agent serves the visitor.
    if (channel_.acks && dialog_index_) {
        end_dialog(state_, *dialog_index_);
        state_.dialog_customers.erase_if_holds(*dialog_index_, this);
    }
    channel_.acks = has_member(message, "ack");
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
    channel_.acks = has_member(message, "ack");
    if (channel_.acks) {
        // What the page says it has leaves; the rest is sent again, before anything new.
        const std::uint64_t received = positive_number(member(message, "ack"));
        acknowledge_on_take_up(state_, Direction::to_visitor, *dialog_index_, received, self());
        greet_taken_up_dialog();
        start_delivery(state_, Direction::to_visitor, *dialog_index_);
        co_return;
    }
    // The agent's replies sent while no connection held the dialog come first, in order.
    deliver(state_, Direction::to_visitor, *dialog_index_);
}

void item_chat::greet_taken_up_dialog() {
    const std::string& dialog = *dialog_index_;
    send_detached(state_, self(), ack_frame(state_, Direction::to_agent, {dialog}));
    if (state_.dialog_support_indexes.contains(dialog) && !state_.ended_dialogs.contains(dialog))
        send_detached(state_, self(), std::string(served_frame));
    tell_untold(state_, Direction::to_agent, dialog);
}

void item_chat::acknowledged(const text::Value& message) {
    if (!dialog_index_) return;
    const text::Table* acks = member(message, "acks").get_if<text::Table>();
    if (!acks) return;
    const text::Value* upto = acks->find(*dialog_index_);
    if (!upto) return;
    const std::uint64_t id = positive_number(*upto);
    if (id) {
        acknowledge(state_, Direction::to_visitor, *dialog_index_, id, self(), channel_.serial);
        write_acknowledged_records(state_);
    }
}

web::Task<> item_chat::chat(const text::Value& message) {
    const text::Value& keyword = member(message, "keyword");
    const text::Value& msg = member(message, "msg");
    if (channel_.acks && dialog_index_) {
        if (const std::uint64_t id = message_id(message)) {
            co_await numbered_chat(keyword, msg, id);
            co_return;
        }
    }
    if (has_support) {
        co_await forward_in_served_dialog(keyword, msg);
        co_return;
    }
    receive_customer = false;
    VisitorMessage late{keyword, msg};
    co_await search_agent(state_, catalogue_, *this, &late, store_.is_dev);
}

web::Task<> item_chat::numbered_chat(const text::Value& keyword, const text::Value& msg, std::uint64_t id) {
    const std::string dialog = *dialog_index_;
    KeptMessages::Dialog& held = state_.kept_visitor_messages.dialog(dialog);
    owe_ack(state_, self(), channel_, Direction::to_agent, dialog);
    if (id <= held.taken) co_return;  // sent again: acknowledged again, nothing more
    held.taken = id;
    if (state_.ended_dialogs.contains(dialog)) {
        fail(state_, Direction::to_agent, dialog, {id}, "ended");
        co_return;
    }
    const VisitorMessage message{keyword, msg, id};
    if (!has_support) {
        receive_customer = false;
        co_await search_agent(state_, catalogue_, *this, &message, store_.is_dev);
        co_return;
    }
    if (const char* refusal = keep_visitor_message(state_, catalogue_, *this, held, message)) {
        fail(state_, Direction::to_agent, dialog, {id}, refusal);
        if (std::string_view(refusal) == "offline") co_await write_message(std::string(offline_notice));
    }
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
        KeptMessages::Dialog& held = state_.kept_visitor_messages.dialog(dialog);
        state_.kept_visitor_messages.drop_outstayed(held, PacingClock::now());
        if (agent->channel().acks || !held.messages.empty()) {
            // An agent page that acknowledges has it kept until it does; nothing overtakes what waits.
            forwarded = keep_visitor_message(state_, catalogue_, *this, held, message) == nullptr;
        } else {
            co_await forward_visitor_message(*agent, catalogue_, dialog, item, message);
            forwarded = true;
        }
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
