/*
 * Pairs a visitor's dialog with one of the logged-in agents and passes the visitor's messages to
 * that agent. search_agent walks a copy of the turn order and records the pairing in ChatState;
 * keep_visitor_message later looks that pairing up to decide whether a message may wait. Each
 * co_await lets other connections change the shared tables, so the search tests visitor.removed()
 * again before it offers or records the dialog. A message travels either through the kept
 * messages, when a page acknowledges, or straight to the agent's connection.
 */
#include "chat/dialog_assignment.hpp"

#include "chat/chat_state.hpp"
#include "chat/item_chat.hpp"
#include "chat/protocol.hpp"
#include "chat/support_qa.hpp"
#include "storefront/catalogue.hpp"
#include "text/strings.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>

namespace chat {

namespace {

// True when `agent` still holds `support_index`: a snapshot entry whose login was closed or taken
// over by another connection since the snapshot is passed over.
bool still_holds(ChatState& state, const std::string& support_index, const std::shared_ptr<support_qa>& agent) {
    return state.supports.find(support_index) == agent;
}

// Turns any exception from the write into false, so a broken agent connection costs the search one
// candidate and not the whole search.
web::Task<bool> probe(support_qa& agent) {
    try {
        co_await agent.write_message(std::string(probe_text));
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// The error notice, the close and the removal after an offer could not be made.
web::Task<> give_up_visitor(item_chat& visitor) {
    // The notice goes out before the close, and the removal comes last because it resets the
    // dialog index and the item.
    co_await visitor.write_message(std::string(server_error_notice));
    visitor.close(policy_violation, std::string(server_error_reason));
    visitor.remove_instance();
}

// A message larger than this is not copied for its record.
constexpr std::size_t record_copy_limit = 64 * 1024;

}  // namespace

// `late` holds references into the parsed message, so the caller must keep that message alive
// until the search has finished; item_chat does so by awaiting it.
web::Task<SearchOutcome> search_agent(ChatState& state, const storefront::Catalogue& catalogue, item_chat& visitor,
                                      const VisitorMessage* late, bool raise_errors) {
    // The loop reorders `supports`, and logins come and go during its waits, so it walks a copy.
    // An agent that logs in after the copy was taken is not offered this dialog.
    for (auto& [support_index, held] : state.supports.snapshot()) {
        // Released at the end of its turn, so the snapshot keeps no passed-over connection alive.
        const std::shared_ptr<support_qa> agent = std::move(held);
        if (visitor.removed()) co_return SearchOutcome::abandoned;
        if (!still_holds(state, support_index, agent)) continue;
        // Moved before the probe waits, so a search that starts meanwhile begins with another
        // agent. With the order 1, 2, 3 this search tries 1 and leaves 2, 3, 1; the next one
        // starts at 2. An agent whose probe fails has used its turn too.
        state.supports.move_to_end(support_index);
        if (!co_await probe(*agent)) continue;
        if (visitor.removed()) co_return SearchOutcome::abandoned;

        // co_await is not allowed inside a catch handler, so the error is stored here and dealt
        // with after the try block.
        std::exception_ptr offer_error;
        try {
            const text::Table offer = text::make_table(
                {{"type", "creat_chat"}, {"dialog_index", visitor.dialog_index()}, {"item_id", visitor.item_id()}});
            co_await agent->write_json(offer);
        } catch (...) {
            offer_error = std::current_exception();
        }
        // Must come before the error branch and the lines below: removal clears the dialog index,
        // and dialog_index() would throw.
        if (visitor.removed()) co_return SearchOutcome::abandoned;
        if (offer_error) {
            co_await give_up_visitor(visitor);
            if (raise_errors) std::rethrow_exception(offer_error);
            co_return SearchOutcome::offer_failed;
        }

        // Copies, because a removal during the waits below resets the strings inside the visitor.
        const std::string dialog_index = visitor.dialog_index();
        const std::string item_id = visitor.item_id();
        agent->write_log_new_dialog(dialog_index, item_id);
        // Recorded only once the offer was written, so a failed offer leaves no pairing behind. No
        // wait lies between the removal check and these two entries.
        state.dialog_support_indexes[dialog_index] = support_index;
        state.support_dialogs[support_index].push_back(dialog_index);
        if (visitor.channel().acks) send_detached(state, visitor.shared_from_this(), std::string(served_frame));
        if (!late) {
            visitor.has_support = true;
            co_return SearchOutcome::taken;
        }

        // has_support stays false during this second. The callers have cleared receive_customer,
        // so the visitor's further messages are ignored meanwhile.
        co_await web::sleep(std::chrono::seconds(1));
        if (visitor.removed()) co_return SearchOutcome::abandoned;
        visitor.has_support = true;
        if (late->id || agent->channel().acks) {
            // Kept until the agent page acknowledges, when either page numbers its messages.
            KeptMessages::Dialog& held = state.kept_visitor_messages.dialog(dialog_index);
            // A refusal loses the message, not the dialog: the outcome is still `taken`. A
            // numbered message is also reported as failed under its number.
            if (const char* refusal = keep_visitor_message(state, catalogue, visitor, held, *late)) {
                if (late->id) fail(state, Direction::to_agent, dialog_index, {late->id}, refusal);
                co_await visitor.write_message(std::string(offline_notice));
            }
            co_return SearchOutcome::taken;
        }
        bool forwarded = false;
        try {
            co_await forward_visitor_message(*agent, catalogue, dialog_index, item_id, *late);
            forwarded = true;
        } catch (...) {
        }
        if (!forwarded) co_await visitor.write_message(std::string(offline_notice));
        co_return SearchOutcome::taken;
    }
    // Reached when no agent was logged in or each one was passed over or failed its probe. No
    // pairing was recorded, so the visitor's next message starts a new search.
    if (late && late->id) fail(state, Direction::to_agent, visitor.dialog_index(), {late->id}, "offline");
    co_await visitor.write_message(std::string(offline_notice));
    co_return SearchOutcome::offline;
}

const char* keep_visitor_message(ChatState& state, const storefront::Catalogue& catalogue, item_chat& visitor,
                                 KeptMessages::Dialog& held, const VisitorMessage& message) {
    const std::string& dialog = visitor.dialog_index();
    auto bound = state.dialog_support_indexes.find(dialog);
    if (bound == state.dialog_support_indexes.end()) return "offline";
    // A login that is absent but still awaited counts as an agent, so messages wait for its
    // return.
    if (!state.supports.find(bound->second) && !login_awaited(state, bound->second)) return "offline";
    KeptMessages::Message kept;
    try {
        // Both calls may throw, and they run before anything is queued, so a message that cannot
        // be written is refused without touching the totals.
        kept.text = forwarded_chat_json(dialog, message.msg, auto_answer(catalogue, visitor.item_id(), message.keyword));
        text::require_utf8(kept.text);
        // A large message keeps no second copy for its record: the record is read from it.
        if (kept.text.size() <= record_copy_limit) kept.record = record_text(message.msg);
    } catch (...) {
        return "offline";
    }
    // The address is what the message's bytes are charged to; the sender's number lets a later
    // failure be reported in the page's own numbering.
    kept.address = visitor.remote_address();
    kept.sender_id = message.id;
    if (!state.kept_visitor_messages.keep(held, std::move(kept), PacingClock::now())) return "full";
    start_expiry_sweep(state);
    start_delivery(state, Direction::to_agent, dialog, held);
    return nullptr;
}

const text::Value& auto_answer(const storefront::Catalogue& catalogue, const std::string& item_id,
                               const text::Value& keyword) {
    if (keyword.is_array() || keyword.is_table()) throw std::invalid_argument("keyword is an array or an object");
    // Static, so the returned reference outlives the call; the other return refers into the
    // catalogue and is no copy either.
    static const text::Value no_answer;
    if (auto answers = catalogue.auto_answers.find(item_id); answers != catalogue.auto_answers.end()) {
        if (const text::Value* found = answers->second.find(keyword)) return *found;
    }
    return no_answer;
}

web::Task<> forward_visitor_message(support_qa& agent, const storefront::Catalogue& catalogue,
                                    const std::string& dialog_index, const std::string& item_id,
                                    const VisitorMessage& message) {
    const text::Value& answer = auto_answer(catalogue, item_id, message.keyword);
    // The record is written only after the send returns; if it throws, the agent's log gets no
    // entry.
    co_await send_text(agent, forwarded_chat_json(dialog_index, message.msg, answer));
    agent.write_log_receive(dialog_index, message.msg);
}

}  // namespace chat
