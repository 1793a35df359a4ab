#pragma once
// The catalogue's JSON answers: the item list and each item's info.

#include "storefront/header_bases.hpp"

#include <exception>
#include <string>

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

// What the item page says when the info file of an item whose folder exists fails with
// `error`: the file, the fault in the start-up messages' words and what to do; nothing of the
// file's content.
std::string item_file_problem(const store::Store& store, const std::string& id, const std::exception& error);

// GET /item/<id>/info.json: the item's JSON text, refreshed from its info file when it changed.
// A file that fails gives status 500; when the item's folder exists, the error page carries
// item_file_problem().
class item_info : public Request {
public:
    item_info(store::Store& store, Catalogue& catalogue) : store_(store), catalogue_(catalogue) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
    Catalogue& catalogue_;
};

}  // namespace storefront
