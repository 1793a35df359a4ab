#pragma once
// The agent page and the agent files behind it.

#include "storefront/header_bases.hpp"
#include "text/value.hpp"

#include <exception>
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

// What the agent page says when the agent's file fails with `error`: the file, the fault in the
// start-up messages' words and what to do; nothing of the file's content.
std::string agent_file_problem(const store::Store& store, const std::string& id, const std::exception& error);

// What the agent page says when the agent's file gives no usable password.
std::string agent_without_password(const store::Store& store, const std::string& id);

// GET /support/<id>: the agent page with the agent's greeting put in and, when the file gives no
// usable password, the notice saying so in the template's <template id="agent-problem">. A file
// that cannot be read gives the error page of status 500 with agent_file_problem().
class support : public storefront::Html_Request {
public:
    support(store::Store& store, ChatState& state) : store_(store), state_(state) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
    ChatState& state_;
};

}  // namespace chat
