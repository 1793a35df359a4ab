#pragma once
// The chat's registries and counters for one running server.
// (Skeleton: the chat fills in the registry types.)

#include "text/value.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace chat {

struct ChatState {
    std::uint64_t used_dialog_index = 0;   // item_chat's dialog counter
    std::uint64_t used_support_index = 0;  // support_qa's login counter
    std::unordered_map<std::string, text::Table> support_infos;  // agent id to agent table
};

}  // namespace chat
