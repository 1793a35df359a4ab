#pragma once
// Everything one running store server owns: the start-up data with its daily log, the item
// catalogue's caches and the chat's registries. Made by the start-up sequence; handlers hold
// references into it.

#include "chat/chat_state.hpp"
#include "store/store.hpp"
#include "storefront/catalogue.hpp"

namespace core {

struct Services {
    store::Store store;
    storefront::Catalogue catalogue;
    chat::ChatState chat;
};

}  // namespace core
