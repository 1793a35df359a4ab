#pragma once
// The catalogue's JSON answers: the item list and each item's info.

#include "storefront/header_bases.hpp"

namespace store {
struct Store;
}

namespace storefront {

struct Catalogue;

// GET /itemids.json: {"ids": names of the entries of items_dir, "title": ..., "page_desc": ...}.
class itemids_json : public Request {
public:
    itemids_json(store::Store& store, Catalogue& catalogue) : store_(store) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
};

// GET /item/<id>/info.json: the item's JSON text, refreshed from its info file when it changed.
class item_info : public Request {
public:
    item_info(store::Store& store, Catalogue& catalogue) : store_(store), catalogue_(catalogue) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
    Catalogue& catalogue_;
};

}  // namespace storefront
