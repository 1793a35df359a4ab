#pragma once
// Handing a visitor's dialog to the logged-in agents in turn, and forwarding a visitor's message
// to the agent of its dialog.

#include "chat/kept_messages.hpp"
#include "text/value.hpp"
#include "web/task.hpp"

#include <cstdint>
#include <string>

namespace storefront {
struct Catalogue;
}

namespace chat {

struct ChatState;
class item_chat;
class support_qa;

// A visitor message that waits for an agent (late assignment).
struct VisitorMessage {
    const text::Value& keyword;
    const text::Value& msg;
    std::uint64_t id = 0;  // the number a page that acknowledges gave it; 0 for none
};

enum class SearchOutcome {
    taken,         // an agent took the dialog; the visitor's has_support is true
    offline,       // nobody took it; the visitor has received the offline notice
    offer_failed,  // the visitor has received the error notice, been closed and removed
    abandoned,     // the visitor was removed while the search waited
};

// Goes through a snapshot of `supports` in turn order, moving each agent to the end, probing it
// and offering it the dialog. With `late` set, the taker receives that message one second after
// the offer; when that forwarding fails the visitor receives the offline notice. With
// `raise_errors` (development switch) a failed offer is raised after the visitor was closed.
web::Task<SearchOutcome> search_agent(ChatState& state, const storefront::Catalogue& catalogue, item_chat& visitor,
                                      const VisitorMessage* late, bool raise_errors);

// The item's automatic answer for `keyword` (null when there is none); throws for a keyword that
// is an array or an object.
const text::Value& auto_answer(const storefront::Catalogue& catalogue, const std::string& item_id,
                               const text::Value& keyword);

// Sends `agent` the visitor's message with the item's automatic answer, then writes its record.
// An item without an answer table gives a null answer; a keyword that is an array or an object
// throws, as does a message that cannot be written.
web::Task<> forward_visitor_message(support_qa& agent, const storefront::Catalogue& catalogue,
                                    const std::string& dialog_index, const std::string& item_id,
                                    const VisitorMessage& message);

// Keeps a visitor's message for the agent of its dialog and starts its delivery; the agent has it
// with its number when its page acknowledges. Returns nullptr when kept, else why not: "offline"
// (no agent, or one whose login is no longer awaited; a message that cannot be written) or
// "full" (a bound). `held` is the visitor's dialog's kept messages (state.kept_visitor_messages).
const char* keep_visitor_message(ChatState& state, const storefront::Catalogue& catalogue, item_chat& visitor,
                                 KeptMessages::Dialog& held, const VisitorMessage& message);

}  // namespace chat
