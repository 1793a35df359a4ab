#pragma once
// The agent page and the agent files behind it.

#include "storefront/header_bases.hpp"
#include "text/value.hpp"

#include <string>
#include <string_view>

namespace store {
struct Store;
}

namespace chat {

struct ChatState;

// The greeting that the page template carries and that an agent file may replace.
inline constexpr std::string_view default_greeting = "您好！很高兴为您服务！";

// Reads 客服列表/<id>/info.toml.txt into the agent table (id, "开场白", "客服密码" normalised),
// stores it in support_infos under `id` and returns it. Throws on a missing or unreadable file or
// a TOML error, leaving support_infos unchanged.
const text::Table& get_support_info(const store::Store& store, ChatState& state, const std::string& id);

// GET /support/<id>: the agent page with the agent's greeting put in.
class support : public storefront::Html_Request {
public:
    support(store::Store& store, ChatState& state) : store_(store), state_(state) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
    ChatState& state_;
};

}  // namespace chat
