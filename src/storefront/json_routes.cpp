#include "storefront/json_routes.hpp"
#include "platform/platform.hpp"

#include "store/store.hpp"
#include "storefront/catalogue.hpp"
#include "text/json.hpp"
#include "text/strings.hpp"

#include <filesystem>
#include <string>

namespace storefront {

namespace {

// The entry names of `folder` in listing order. A name that is not UTF-8 cannot be sent and fails.
text::Array entry_names(const std::filesystem::path& folder) {
    text::Array names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::u8string name = entry.path().filename().u8string();
        std::string bytes(name.begin(), name.end());
        text::require_utf8(bytes);
        names.emplace_back(std::move(bytes));
    }
    return names;
}

const text::Value& config_text(const store::Store& store, std::string_view key) {
    const text::Value* value = store.config.find(key);
    if (value == nullptr) throw std::runtime_error("configuration lacks " + std::string(key));
    return *value;
}

}  // namespace

web::Task<> itemids_json::get(web::Args) {
    const text::Table list = text::make_table({
        {"ids", entry_names(store_.items_dir)},
        {"title", config_text(store_, "商城名称")},
        {"page_desc", config_text(store_, "首页描述")},
    });
    const std::string body = text::write_json(list);
    co_await finish(body);
}

web::Task<> item_info::get(web::Args args) {
    const ItemInfo info = update_item_info(store_, catalogue_, platform::name_as_stored(store_.items_dir, args.at(0)), true);
    co_await finish(std::get<std::reference_wrapper<const std::string>>(info).get());
}

}  // namespace storefront
