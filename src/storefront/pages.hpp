#pragma once
// The page, text and image handlers: each sends content that start-up prepared once.

#include "storefront/header_bases.hpp"

namespace store {
struct Store;
}

namespace storefront {

// GET /skelvo/readme: the built-in readme page.
class readme_md : public Html_Request {
public:
    explicit readme_md(store::Store& store) : store_(store) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
};

// GET /: the home page template.
class home : public Html_Request {
public:
    explicit home(store::Store& store) : store_(store) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
};

// GET /item/<id>/desc: the item page template (the same for every item), then a view record.
class item_desc : public Html_Request {
public:
    explicit item_desc(store::Store& store) : store_(store) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
};

// GET /skelvo/license.txt: the built-in licence text.
class license_txt : public Text_Request {
public:
    explicit license_txt(store::Store& store) : store_(store) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
};

// GET /bottom_text: the footer text.
class bottom_text : public Request {
public:
    explicit bottom_text(store::Store& store) : store_(store) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
};

// GET /item/<id>/contact_qr_code.jpg: the store's one contact QR code, for every item.
class item_contact_qr_code : public Request {
public:
    explicit item_contact_qr_code(store::Store& store) : store_(store) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
};

// GET /site.ico: the store icon, declared as JPEG whatever it holds.
class site_ico : public Request {
public:
    explicit site_ico(store::Store& store) : store_(store) {}
    web::Task<> get(web::Args args) override;

private:
    store::Store& store_;
};

}  // namespace storefront
