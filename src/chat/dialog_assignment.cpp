#include "chat/dialog_assignment.hpp"

#include "chat/chat_state.hpp"
#include "chat/item_chat.hpp"
#include "chat/protocol.hpp"
#include "chat/support_qa.hpp"
#include "storefront/catalogue.hpp"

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
    co_await visitor.write_message(std::string(server_error_notice));
    visitor.close(policy_violation, std::string(server_error_reason));
    visitor.remove_instance();
}

}  // namespace

web::Task<SearchOutcome> search_agent(ChatState& state, const storefront::Catalogue& catalogue, item_chat& visitor,
                                      const VisitorMessage* late, bool raise_errors) {
    for (auto& [support_index, held] : state.supports.snapshot()) {
        // Released at the end of its turn, so the snapshot keeps no passed-over connection alive.
        const std::shared_ptr<support_qa> agent = std::move(held);
        if (visitor.removed()) co_return SearchOutcome::abandoned;
        if (!still_holds(state, support_index, agent)) continue;
        state.supports.move_to_end(support_index);
        if (!co_await probe(*agent)) continue;
        if (visitor.removed()) co_return SearchOutcome::abandoned;

        std::exception_ptr offer_error;
        try {
            const text::Table offer = text::make_table(
                {{"type", "creat_chat"}, {"dialog_index", visitor.dialog_index()}, {"item_id", visitor.item_id()}});
            co_await agent->write_json(offer);
        } catch (...) {
            offer_error = std::current_exception();
        }
        if (visitor.removed()) co_return SearchOutcome::abandoned;
        if (offer_error) {
            co_await give_up_visitor(visitor);
            if (raise_errors) std::rethrow_exception(offer_error);
            co_return SearchOutcome::offer_failed;
        }

        const std::string dialog_index = visitor.dialog_index();
        const std::string item_id = visitor.item_id();
        agent->write_log_new_dialog(dialog_index, item_id);
        state.dialog_support_indexes[dialog_index] = support_index;
        if (!late) {
            visitor.has_support = true;
            co_return SearchOutcome::taken;
        }

        co_await web::sleep(std::chrono::seconds(1));
        if (visitor.removed()) co_return SearchOutcome::abandoned;
        visitor.has_support = true;
        bool forwarded = false;
        try {
            co_await forward_visitor_message(*agent, catalogue, dialog_index, item_id, *late);
            forwarded = true;
        } catch (...) {
        }
        if (!forwarded) co_await visitor.write_message(std::string(offline_notice));
        co_return SearchOutcome::taken;
    }
    co_await visitor.write_message(std::string(offline_notice));
    co_return SearchOutcome::offline;
}

web::Task<> forward_visitor_message(support_qa& agent, const storefront::Catalogue& catalogue,
                                    const std::string& dialog_index, const std::string& item_id,
                                    const VisitorMessage& message) {
    if (message.keyword.is_array() || message.keyword.is_table()) {
        throw std::invalid_argument("keyword is an array or an object");
    }
    static const text::Value no_answer;
    const text::Value* answer = &no_answer;
    if (auto answers = catalogue.auto_answers.find(item_id); answers != catalogue.auto_answers.end()) {
        if (const text::Value* found = answers->second.find(message.keyword)) answer = found;
    }
    co_await send_text(agent, forwarded_chat_json(dialog_index, message.msg, *answer));
    agent.write_log_receive(dialog_index, message.msg);
}

}  // namespace chat
