/*
 * Runs an agent's socket: logs the agent in, resumes a login on a new connection, and passes
 * replies and acknowledgements from the page into the shared ChatState. open() has to come first,
 * as it sets the agent id and the connection serial that later steps use; handle() then picks the
 * step by message type. first_connect() or reconnect() binds this object to a login index in
 * state_.supports and sets verified_, without which chat() does nothing. Dialogs are reached
 * through that index, so they follow the login to whichever connection holds it. on_close() gives
 * the index up.
 */
#include "chat/support_qa.hpp"

#include "chat/chat_state.hpp"
#include "chat/kept_messages.hpp"
#include "chat/protocol.hpp"
#include "chat/token.hpp"
#include "platform/platform.hpp"
#include "store/store.hpp"
#include "store/time_stamp.hpp"
#include "text/digest.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>
#include <string>

namespace chat {

web::Task<> support_qa::open(web::Args args) {
    connect_time_ = store::now_time();
    support_id_ = platform::name_as_stored(store_.support_dir, args.at(0));
    // Tells this connection from an earlier one of the same login, so that an acknowledgement can
    // be matched to the connection a message was written to.
    channel_.serial = ++state_.used_connection_serial;
    // The first connection to open supplies the executor; later ones leave it as it is.
    if (!state_.executor) state_.executor = co_await boost::asio::this_coro::executor;
    state_.log = &store_.log;
}

web::Task<> support_qa::on_message(web::WebSocketMessage message) {
    if (store_.is_dev) platform::print_line(dev_print_text(message, true));
    try {
        text::Value value = read_message(message);
        co_await handle(value);
    } catch (...) {
        // Outside development mode a malformed message ends here: its exception goes no further
        // and it gets no answer beyond what its handler has sent.
        if (store_.is_dev) throw;
    }
}

web::Task<> support_qa::handle(const text::Value& message) {
    switch (message_type(message)) {
        case MessageType::first_connect: co_await first_connect(message); break;
        case MessageType::reconnect: co_await reconnect(message); break;
        case MessageType::chat: co_await chat(message); break;
        case MessageType::ack:
            // A page that did not opt in gets the same treatment as for an unknown type.
            if (channel_.acks) acknowledged(message);
            break;
        case MessageType::other: break;
    }
}

web::Task<> support_qa::first_connect(const text::Value& message) {
    // Fetched first, so that a message without a password throws before it counts as an attempt.
    // It points into the value held in on_message()'s frame, which lives across the waits below.
    const text::Value& password = member(message, "password");
    // Without an entry there is no password to compare; the message gets no answer.
    if (!state_.support_infos.contains(support_id_)) co_return;
    // An address that failed too often waits its turn before the password is even compared.
    const auto delay = state_.login_throttle.admit(remote_address(), PacingClock::now());
    if (delay > PacingClock::duration::zero()) co_await web::sleep(delay);
    // Looked up after the wait: the agent page may have read the agent's file again meanwhile.
    const text::Table& info = state_.support_infos.at(support_id_);
    const std::string& stored = info.find("客服密码")->as_string();
    const std::string* presented = password.get_if<std::string>();
    // A password that is no string, such as a number, is refused like a wrong one.
    if (!presented || !text::constant_time_equal(*presented, stored)) {
        co_await refuse();
        co_return;
    }
    state_.login_throttle.succeeded(remote_address(), PacingClock::now());
    channel_.acks = has_member(message, "ack");
    support_index_ = std::to_string(++state_.used_support_index);
    // Made from the login time and the index; take_over() later gets the login time back from this
    // token.
    std::string client_token = agent_client_token(store_.token, connect_time_, *support_index_);
    // The login is registered and verified before the answer is written, so that whatever runs
    // during that write finds it complete.
    state_.supports.set(*support_index_, std::static_pointer_cast<support_qa>(shared_from_this()));
    state_.support_agent_ids[*support_index_] = support_id_;
    verified_ = true;
    const text::Table accepted = text::make_table(
        {{"password_status", true}, {"support_index", *support_index_}, {"client_token", client_token}});
    co_await write_json(accepted);
    write_log_login();
}

web::Task<> support_qa::refuse() {
    const text::Table refused = text::make_table({{"password_status", false}});
    co_await write_json(refused);
}

web::Task<> support_qa::reconnect(const text::Value& message) {
    // A refused reconnect is answered like a refused login, so that the page does not take the
    // silence of an accepted one for its own; a malformed message is refused all the same.
    std::exception_ptr error;
    try {
        if (take_over(message)) {
            resume_login(message);
            co_return;
        }
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the error is held until the refusal
        // has been sent and is then thrown on to on_message().
        error = std::current_exception();
    }
    co_await refuse();
    if (error) std::rethrow_exception(error);
}

// Nothing of this object or the shared state changes until the token and the agent have both been
// checked, so a refused attempt leaves the present holder of the login in place.
bool support_qa::take_over(const text::Value& message) {
    const text::Value& index = member(message, "support_index");
    const text::Value& client_token = member(message, "client_token");
    std::optional<std::string> login_time = agent_token_login_time(store_.token, index, client_token);
    if (!login_time) return false;
    // The token proves a login, not which agent: it opens only a login of this address's agent.
    const auto agent = state_.support_agent_ids.find(index.as_string());
    if (agent == state_.support_agent_ids.end() || agent->second != support_id_) return false;
    // The time of the original login replaces the one set by open(), so that records written after
    // the reconnect carry the same time as those before it.
    connect_time_ = std::move(*login_time);
    support_index_ = index.as_string();
    state_.supports.set(*support_index_, std::static_pointer_cast<support_qa>(shared_from_this()));
    verified_ = true;
    return true;
}

void support_qa::resume_login(const text::Value& message) {
    const std::string login = *support_index_;
    state_.absent_logins.erase(login);
    channel_.acks = has_member(message, "ack");
    // An "ack" that is a table gives, per dialog, the number up to which the page has the
    // messages. Any other value just turns acknowledgements on, and `received` stays null.
    const text::Table* received = channel_.acks ? member(message, "ack").get_if<text::Table>() : nullptr;
    auto found = state_.support_dialogs.find(login);
    // A login without dialogs has nothing to catch up on.
    if (found == state_.support_dialogs.end()) return;
    const std::vector<std::string>& dialogs = found->second;
    if (channel_.acks) {
        // What the server has taken from this login, before anything else.
        send_detached(state_, self(), ack_frame(state_, Direction::to_visitor, dialogs));
        for (const std::string& dialog : dialogs) {
            if (state_.ended_dialogs.contains(dialog)) send_detached(state_, self(), ended_frame(dialog));
            tell_untold(state_, Direction::to_visitor, dialog);
        }
    }
    for (const std::string& dialog : dialogs) {
        // Comes before start_delivery(), so that what the page already has is acknowledged before
        // the delivery picks what to write. A page that reports 5 acknowledges up to 5 first.
        if (received) {
            if (const text::Value* upto = received->find(dialog))
                acknowledge_on_take_up(state_, Direction::to_agent, dialog, positive_number(*upto), self());
        }
        start_delivery(state_, Direction::to_agent, dialog);
    }
}

// Two steps: the dialog must be bound to a login index, and that index must be held by this very
// object. A connection whose login has moved to another one therefore serves none of its dialogs,
// even while it is still open.
bool support_qa::serves(const std::string& dialog) {
    auto bound = state_.dialog_support_indexes.find(dialog);
    return bound != state_.dialog_support_indexes.end() && state_.supports.find(bound->second).get() == this;
}

void support_qa::acknowledged(const text::Value& message) {
    const text::Table* acks = member(message, "acks").get_if<text::Table>();
    if (!acks) return;
    for (const auto& [dialog, upto] : *acks) {
        const std::uint64_t id = positive_number(upto);
        // A number of 0 stands for none and is skipped. serves() keeps a page from acknowledging
        // messages of a dialog that belongs to another login.
        if (id && serves(dialog)) acknowledge(state_, Direction::to_agent, dialog, id, self(), channel_.serial);
    }
    // Called once, after the whole table has been gone through, not per dialog.
    write_acknowledged_records(state_);
}

web::Task<> support_qa::chat(const text::Value& message) {
    if (!verified_) co_return;
    const std::string& dialog_index = member(message, "dialog_index").as_string();
    const text::Value& msg = member(message, "msg");
    // Stays 0 for a page that did not opt in; the steps under `if (id)` are then left out: no
    // acknowledgement, no check for repeats and no failure told.
    const std::uint64_t id = channel_.acks ? message_id(message) : 0;
    if (!serves(dialog_index)) {
        // Not this login's dialog (any more): a page that acknowledges learns it was not delivered.
        if (id) send_detached(state_, self(), failed_frame(dialog_index, {id}, "ended"));
        co_return;
    }
    // Asked for after serves(), because dialog() makes a missing entry: a dialog that this login
    // does not serve leaves no state behind.
    KeptMessages::Dialog& held = state_.kept_replies.dialog(dialog_index);
    if (id) {
        // Owed even for a repeat, since the page sends again when it has missed the first
        // acknowledgement. With `taken` at 4, a second 4 is acknowledged and goes no further,
        // while 5 raises `taken` to 5 and is passed on.
        owe_ack(state_, self(), channel_, Direction::to_visitor, dialog_index);
        if (id <= held.taken) co_return;  // sent again: acknowledged again, nothing more
        // Raised before the check for an ended dialog, so that a number refused there counts as
        // taken as well and is not handled twice.
        held.taken = id;
    }
    if (state_.ended_dialogs.contains(dialog_index)) {
        if (id) fail(state_, Direction::to_visitor, dialog_index, {id}, "ended");
        co_return;
    }
    std::optional<std::string> reply = agent_reply_text(msg);
    if (!reply) co_return;
    // Delivered now, or kept until the visitor has it; recorded when the visitor has it.
    KeptMessages::Message passed;
    passed.text = std::move(*reply);
    // Built from `msg` and not from the reply text: an object goes to the visitor as escaped JSON
    // but into the record by the rules of record_text().
    passed.record = dialog_record("客服发言", dialog_index, record_text(msg));
    passed.address = remote_address();
    passed.sender_id = id;
    co_await pass_reply(state_, dialog_index, std::move(passed));
}

void support_qa::on_close() {
    // Copied first, because remove_instance() resets support_index_ and agent_left() still needs
    // it.
    const std::optional<std::string> login = support_index_;
    // A console that closed its connection itself has left; one whose connection dropped may come back.
    if (remove_instance() && login) agent_left(state_, *login, peer_closed());
}

web::Task<> support_qa::write_json(const text::Table& data) { co_await send_json(*this, data); }

// Tells whether this connection still held its login. If login "3" has been taken over by a newer
// connection, the old one gets false when it closes, and on_close() does not report the agent as
// gone. An exception counts as not held, and the index is reset all the same.
bool support_qa::remove_instance() {
    bool held = false;
    try {
        if (support_index_) held = state_.supports.erase_if_holds(*support_index_, this);
    } catch (...) {
    }
    support_index_.reset();
    return held;
}

// What a record describes has happened all the same when the record cannot be written.
void support_qa::write_log_login() { store_.log.try_write("客服登录|" + support_id_ + "|" + connect_time_, connect_time_); }

// Joins the parts as kind|agent|login time|server start_dialog|last, the form shared by the dialog
// records here.
std::string support_qa::dialog_record(std::string_view kind, const std::string& dialog_index,
                                      const std::string& last) const {
    std::string record;
    // The 5 is for the separators: four bars and one underscore.
    record.reserve(kind.size() + support_id_.size() + connect_time_.size() + store_.server_start_time.size() +
                   dialog_index.size() + last.size() + 5);
    record += kind;
    record += '|';
    record += support_id_;
    record += '|';
    record += connect_time_;
    record += '|';
    record += store_.server_start_time;
    record += '_';
    record += dialog_index;
    record += '|';
    record += last;
    return record;
}

void support_qa::write_dialog_record(std::string_view kind, const std::string& dialog_index,
                                     const std::string& last) {
    store_.log.try_write(dialog_record(kind, dialog_index, last));
}

void support_qa::write_log_new_dialog(const std::string& dialog_index, const std::string& item_id) {
    write_dialog_record("新的对话", dialog_index, item_id);
}

// Takes the message as JSON and turns it into record text; write_log_receive_text() is for a
// caller that has that text already.
void support_qa::write_log_receive(const std::string& dialog_index, const text::Value& msg) {
    write_dialog_record("访客发言", dialog_index, record_text(msg));
}

void support_qa::write_log_receive_text(const std::string& dialog_index, const std::string& msg_text) {
    write_dialog_record("访客发言", dialog_index, msg_text);
}

// Gives the line that write_log_receive_text() would write without writing it, so that a caller
// can hold it until the message has arrived.
std::string support_qa::receive_record(const std::string& dialog_index, const std::string& msg_text) const {
    return dialog_record("访客发言", dialog_index, msg_text);
}

}  // namespace chat
