#pragma once
// The chat's registries and counters for one running server.

#include "chat/address_pacing.hpp"
#include "chat/acknowledged_delivery.hpp"
#include "chat/kept_messages.hpp"
#include "chat/weak_table.hpp"
#include "text/value.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace store {
class Logger;
}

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
    // Support index to the dialogs that its login took, in the order taken; never pruned.
    std::unordered_map<std::string, std::vector<std::string>> support_dialogs;
    // Agents' replies not yet with their visitor, and visitors' messages not yet with their agent.
    KeptMessages kept_replies;
    KeptMessages kept_visitor_messages{KeptMessages::visitor_messages()};
    // Dialogs whose visitor moved to another dialog: nothing more passes in them.
    std::unordered_set<std::string> ended_dialogs;
    // Logins whose connection ended, with the time their dialogs stop waiting for them.
    std::unordered_map<std::string, PacingClock::time_point> absent_logins;
    DeliveryPolicy delivery_policy;
    // Numbers the chat connections for the kept messages.
    std::uint64_t used_connection_serial = 0;
    bool sweeping = false;
    // Connections owed an "ack" frame; one job posted per loop turn sends them all.
    std::vector<OwedAck> owed_acks;
    bool acks_posted = false;
    // Connections owed an "ack" that had one lately, sent when it is due.
    std::vector<OwedAck> held_acks;
    bool acks_ticking = false;
    // Records of acknowledged messages, written together.
    std::vector<std::string> records;

    // The loop the chat runs on and the day's log, known from the first chat connection on.
    boost::asio::any_io_executor executor;
    store::Logger* log = nullptr;

    // Per remote address: failed agent logins, and new dialogs.
    LoginThrottle login_throttle;
    DialogPacing dialog_pacing;
};

}  // namespace chat
