#pragma once
// The chat's registries and counters for one running server.

#include "chat/address_pacing.hpp"
#include "chat/kept_replies.hpp"
#include "chat/weak_table.hpp"
#include "text/value.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace chat {

class item_chat;
class support_qa;

struct ChatState {
    std::uint64_t used_dialog_index = 0;   // item_chat's dialog counter
    std::uint64_t used_support_index = 0;  // support_qa's login counter

    // Dialog index to the visitor connection serving it.
    WeakTable<item_chat> dialog_customers;
    // Dialog index to the support index of the login that took it; never pruned.
    std::unordered_map<std::string, std::string> dialog_support_indexes;
    // Support index to the agent connection holding that login; the order is the turn order.
    WeakTable<support_qa> supports;
    // Support index to the agent id that logged in under it; a client token opens its login only
    // on that agent's address. Never pruned, like dialog_support_indexes.
    std::unordered_map<std::string, std::string> support_agent_ids;
    // Agent id to agent table, filled by the agent page.
    std::unordered_map<std::string, text::Table> support_infos;
    // Agents' replies waiting for their visitor to come back.
    KeptReplies kept_replies;

    // Per remote address: failed agent logins, and new dialogs.
    LoginThrottle login_throttle;
    DialogPacing dialog_pacing;
};

}  // namespace chat
