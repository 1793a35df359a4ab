/*
 * Builds the table that sends a URL path to a page, JSON or chat handler, or to a folder of static
 * files. Handlers keep references into `services`, so it must outlive the table. Matching follows
 * the order of the calls, which is why narrow patterns stand above broad ones.
 */
#include "core/routes.hpp"

#include "chat/item_chat.hpp"
#include "chat/support_page.hpp"
#include "chat/support_qa.hpp"
#include "storefront/json_routes.hpp"
#include "storefront/pages.hpp"

namespace core {

web::Routes build_routes(Services& services) {
    using namespace storefront;
    using namespace chat;
    using web::request;
    using web::websocket;
    store::Store& store = services.store;
    Catalogue& catalogue = services.catalogue;
    ChatState& chat_state = services.chat;

    web::Routes routes;
    routes.add(R"(/itemids\.json)", request<itemids_json>(store, catalogue));
    routes.add(R"(/item/(\w+)/info\.json)", request<item_info>(store, catalogue));
    routes.add(R"(/item/(\w+)/desc)", request<item_desc>(store));
    routes.add(R"(/item/(\w+)/contact_qr_code\.jpg)", request<item_contact_qr_code>(store));
    routes.add(R"(/item/(\w+)/chat)", websocket<item_chat>(store, catalogue, chat_state));
    // Stays below the other `/item/` patterns: `.*` also fits `ab/info.json`, which would then be
    // looked up as a file in the items folder.
    routes.add(R"(/item/(.*))", web::StaticFiles{store.items_dir});
    routes.add(R"(/)", request<home>(store));
    routes.add(R"(/site.ico)", request<site_ico>(store));  // the dot matches any character
    routes.add(R"(/bottom_text)", request<bottom_text>(store));
    routes.add(R"(/support/(\w+))", request<support>(store, chat_state));
    routes.add(R"(/support/(\w+)/qa)", websocket<support_qa>(store, chat_state));
    routes.add(R"(/skelvo/readme)", request<readme_md>(store));
    routes.add(R"(/skelvo/license\.txt)", request<license_txt>(store));
    // Fits `/support/x` as well, so it comes last.
    routes.add(R"(/(.*))", web::StaticFiles{store.static_server});
    return routes;
}

}  // namespace core
