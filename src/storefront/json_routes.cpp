/*
 * Answers the item list and the info of single items as JSON. The list is built afresh from the
 * items folder and the configuration on each request, while an item's text comes from the
 * catalogue cache, which update_item_info refreshes first. When that refresh fails, the handler
 * uses the item's folder to choose between a plain error and a page that explains the fault.
 */
#include "storefront/json_routes.hpp"
#include "platform/platform.hpp"

#include "store/file_fault.hpp"
#include "store/store.hpp"
#include "storefront/catalogue.hpp"
#include "storefront/item_values.hpp"
#include "text/json.hpp"
#include "text/strings.hpp"

#include <filesystem>
#include <string>

namespace storefront {

namespace {

// The entry names of `folder` in listing order. A name that is not UTF-8 cannot be sent and fails.
text::Array entry_names(const std::filesystem::path& folder) {
    // Takes every entry, plain files included, in the order the directory iterator gives, which is
    // unspecified and not sorted.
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

// ConversionError is tested first because it concerns the values inside a file that was read and
// decoded; other errors go to file_fault to be classified.
std::string item_file_problem(const store::Store& store, const std::string& id, const std::exception& error) {
    const std::filesystem::path file = store.item_file(id);
    const std::string named = "商品文件 " + store::shown_path(store.project_dir, file);
    if (dynamic_cast<const ConversionError*>(&error)) {
        return named + " 里的 \"价格\" 和 \"库存\" 都要写，而且要写成数字，例如 \"价格\" = 168、\"库存\" = 10；"
                       "改好后保存为 UTF-8，再刷新本页。";
    }
    const store::FileFault fault = store::file_fault(file, error);
    std::string text = store::fault_sentence(fault, named);
    const std::string remedy = store::fault_remedy(fault, "\"价格\" = 168", "刷新本页");
    if (!remedy.empty())
        text += remedy;
    else
        text += "请在商品的文件夹里放一个 info.toml.txt，至少写上 \"价格\" 和 \"库存\"，然后刷新本页。";
    return text;
}

web::Task<> itemids_json::get(web::Args) {
    const text::Table list = text::make_table({
        {"ids", entry_names(store_.items_dir)},
        {"title", config_text(store_, "商城名称")},
        {"page_desc", config_text(store_, "首页描述")},
    });
    // The body is a local of the coroutine, so it stays alive while finish is awaited.
    const std::string body = text::write_json(list);
    co_await finish(body);
}

web::Task<> item_info::get(web::Args args) {
    const std::string id = platform::name_as_stored(store_.items_dir, args.at(0));
    // A pointer, because the reference to the cached text is obtained inside the try block but
    // used after it.
    const std::string* json = nullptr;
    try {
        // Passing true for `to_json` makes the variant hold the JSON text; with false this
        // std::get would throw.
        json = &std::get<std::reference_wrapper<const std::string>>(update_item_info(store_, catalogue_, id, true)).get();
    } catch (const std::exception& error) {
        // An item whose folder is there but whose file fails is not gone: its error page says
        // why. An item without a folder gets the plain error page.
        if (!store::entry_there(store_.item_file(id).parent_path())) throw;
        throw web::HttpError(500, item_file_problem(store_, id, error));
    }
    // Sending stays outside the try block, so a failure to send is not reported as a fault in the
    // item's file.
    co_await finish(*json);
}

}  // namespace storefront
