/*
 * Serves the agent page and loads the agent file behind it. support::get() reads the file anew for
 * each request through get_support_info(), which normalises greeting and password and puts the
 * table into the shared support_infos, where the login in support_qa finds the password to
 * compare. The page sent is a copy of the template with the greeting put in and, where needed, a
 * notice. When reading fails, the exception becomes a message that names the file and the fault.
 */
#include "chat/support_page.hpp"

#include "chat/chat_state.hpp"
#include "chat/token.hpp"
#include "platform/platform.hpp"
#include "store/file_fault.hpp"
#include "store/store.hpp"
#include "text/digest.hpp"
#include "text/strings.hpp"
#include "text/toml.hpp"
#include "web/response.hpp"

namespace chat {

namespace {

// A missing greeting and one of nothing but blanks both give the default.
std::string greeting(const text::Value* value) {
    if (!value) return std::string(default_greeting);
    std::string trimmed(text::trim(text::value_text(*value)));
    return trimmed.empty() ? std::string(default_greeting) : trimmed;
}

// The element of the template that the page's notice for the agent goes into.
constexpr std::string_view notice_slot = "<template id=\"agent-problem\"></template>";
// The start of notice_slot: its length is the distance from the slot's beginning to the place
// between the two tags, where the notice goes in.
constexpr std::string_view notice_open = "<template id=\"agent-problem\">";

std::string agent_file_shown(const store::Store& store, const std::string& id) {
    return store::shown_path(store.project_dir, store.agent_file(id));
}

}  // namespace

std::string agent_file_problem(const store::Store& store, const std::string& id, const std::exception& error) {
    const std::filesystem::path file = store.agent_file(id);
    const store::FileFault fault = store::file_fault(file, error);
    const std::string shown = agent_file_shown(store, id);
    std::string text = "客服无法登录：" + store::fault_sentence(fault, "客服文件 " + shown);
    const std::string remedy = store::fault_remedy(fault, "\"客服密码\" = \"你的密码\"", "刷新本页");
    // An empty remedy means that the fault has no advice of its own; the text then tells the agent
    // to check the id in the address and the folder's info.toml.txt.
    if (!remedy.empty()) {
        text += remedy;
    } else {
        text += "客服 ID 就是 商店配置/客服列表 里的文件夹名：请确认网址里的客服 ID 无误，"
                "并在这个文件夹里放一个 info.toml.txt，写上 \"客服密码\" = \"你的密码\"，保存为 UTF-8 后刷新本页。";
    }
    return text;
}

std::string agent_without_password(const store::Store& store, const std::string& id) {
    return "客服无法登录：客服文件 " + agent_file_shown(store, id) +
           " 里没有设置密码（\"客服密码\" 没有写、是空的，或者没有放在英文双引号里）。请用记事本打开它，"
           "写上 \"客服密码\" = \"你的密码\"，保存为 UTF-8（不带 BOM）后刷新本页再登录。";
}

const text::Table& get_support_info(const store::Store& store, ChatState& state, const std::string& requested_id) {
    // The same function gives support_qa::open() its id, so both use the same key in support_infos
    // however the address spelled it.
    const std::string id = platform::name_as_stored(store.support_dir, requested_id);
    std::filesystem::path file = store.agent_file(id);
    text::Table info = text::parse_toml(text::read_text_file(file));
    info.set("id", text::Value(id));
    info.set("开场白", text::Value(greeting(info.find("开场白"))));
    // The server's token goes along because get() takes a stored password equal to it as the sign
    // that the file gave no usable one.
    info.set("客服密码", text::Value(parse_password(info.find("客服密码"), store.token)));
    // Comes last, so that a failure above leaves the earlier entry as it was. The returned
    // reference is to the entry in the map, whose content the next call for this id replaces.
    return state.support_infos.insert_or_assign(id, std::move(info)).first->second;
}

web::Task<> support::get(web::Args args) {
    const text::Table* read = nullptr;
    try {
        read = &get_support_info(store_, state_, args.at(0));
    } catch (const std::exception& error) {
        // Still the error page of status 500, saying which file cannot be read and why.
        const std::string id = platform::name_as_stored(store_.support_dir, args.at(0));
        throw web::HttpError(500, agent_file_problem(store_, id, error));
    }
    const text::Table& info = *read;
    // A copy, because the changes below belong to this request and the template must stay whole
    // for the next.
    std::string page = store_.support_html;
    // The page tells an agent who cannot log in with any password why, before one is typed.
    if (text::constant_time_equal(info.find("客服密码")->as_string(), store_.token)) {
        // A template without the slot is sent without the notice; the same goes for the greeting
        // below.
        if (std::size_t at = page.find(notice_slot); at != std::string::npos) {
            const std::string notice = web::html_text(agent_without_password(store_, info.find("id")->as_string()));
            page.insert(at + notice_open.size(), notice);
        }
    }
    if (std::size_t at = page.find(default_greeting); at != std::string::npos) {
        page.replace(at, default_greeting.size(), info.find("开场白")->as_string());
    }
    co_await finish(page);
}

}  // namespace chat
