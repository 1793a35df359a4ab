#include "storefront/pages.hpp"
#include "platform/platform.hpp"

#include "store/store.hpp"

#include <string>

namespace storefront {

namespace {
constexpr std::string_view jpeg_type = "image/jpeg";
constexpr std::size_t max_item_id = 255;  // bytes
}

web::Task<> readme_md::get(web::Args) {
    co_await finish(store_.readme_text);
}

web::Task<> home::get(web::Args) {
    co_await finish(store_.home_html);
}

web::Task<> item_desc::get(web::Args args) {
    // No item id is longer than a file name can be.
    if (args.at(0).size() > max_item_id) throw web::HttpError(404);
    co_await finish(store_.item_desc_html);
    // The page has gone out; a failing record only goes unrecorded, and so does a view from an
    // address that has added its share to the log.
    const std::string record = "浏览商品|" + platform::name_as_stored(store_.items_dir, args.at(0));
    const std::string address = remote_address();
    const auto now = store::PacingClock::now();
    if (store_.log_shares.over(address, now, static_cast<double>(record.size())) > 0) co_return;
    store_.log_shares.add(address, now, static_cast<double>(record.size()));
    store_.log.write(record);
}

web::Task<> license_txt::get(web::Args) {
    co_await finish(store_.license_text);
}

web::Task<> bottom_text::get(web::Args) {
    co_await finish(store_.bottom_html);
}

web::Task<> item_contact_qr_code::get(web::Args) {
    set_header("Content-Type", jpeg_type);
    write(store_.qr_code_bytes);
    co_return;
}

web::Task<> site_ico::get(web::Args) {
    set_header("Content-Type", jpeg_type);
    write(store_.site_ico_bytes);
    co_return;
}

}  // namespace storefront
