#include "chat/support_page.hpp"

#include "chat/chat_state.hpp"
#include "chat/token.hpp"
#include "store/store.hpp"
#include "platform/platform.hpp"
#include "text/strings.hpp"
#include "text/toml.hpp"

namespace chat {

namespace {

std::filesystem::path path_part(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string greeting(const text::Value* value) {
    if (!value) return std::string(default_greeting);
    std::string trimmed(text::trim(text::value_text(*value)));
    return trimmed.empty() ? std::string(default_greeting) : trimmed;
}

}  // namespace

const text::Table& get_support_info(const store::Store& store, ChatState& state, const std::string& requested_id) {
    const std::string id = platform::name_as_stored(store.support_dir, requested_id);
    std::filesystem::path file = store.support_dir / path_part(id) / "info.toml.txt";
    text::Table info = text::parse_toml(text::read_text_file(file));
    info.set("id", text::Value(id));
    info.set("开场白", text::Value(greeting(info.find("开场白"))));
    info.set("客服密码", text::Value(parse_password(info.find("客服密码"), store.token)));
    return state.support_infos.insert_or_assign(id, std::move(info)).first->second;
}

web::Task<> support::get(web::Args args) {
    const text::Table& info = get_support_info(store_, state_, args.at(0));
    std::string page = store_.support_html;
    if (std::size_t at = page.find(default_greeting); at != std::string::npos) {
        page.replace(at, default_greeting.size(), info.find("开场白")->as_string());
    }
    co_await finish(page);
}

}  // namespace chat
