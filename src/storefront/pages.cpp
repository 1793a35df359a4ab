#include "storefront/pages.hpp"
#include "platform/platform.hpp"

#include "store/store.hpp"

#include <string>

namespace storefront {

namespace {
constexpr std::string_view jpeg_type = "image/jpeg";
}

web::Task<> readme_md::get(web::Args) {
    co_await finish(store_.readme_text);
}

web::Task<> home::get(web::Args) {
    co_await finish(store_.home_html);
}

web::Task<> item_desc::get(web::Args args) {
    co_await finish(store_.item_desc_html);
    // The page has gone out; a failing record only goes unrecorded.
    store_.log.write("浏览商品|" + platform::name_as_stored(store_.items_dir, args.at(0)));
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
