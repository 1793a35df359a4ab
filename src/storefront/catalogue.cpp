/*
 * Reads an item's file on each call and rebuilds the item's cached forms only when the MD5 of its
 * bytes differs from the remembered one. A rebuild decodes the TOML, normalises stock and price,
 * splits off the automatic answers and then writes the JSON from the finished table. Failures in
 * reading or decoding go to the caller as exceptions.
 */
#include "storefront/catalogue.hpp"

#include "store/store.hpp"
#include "storefront/item_values.hpp"
#include "text/digest.hpp"
#include "text/json.hpp"
#include "text/strings.hpp"
#include "text/toml.hpp"

#include <filesystem>

namespace storefront {

namespace {

constexpr std::string_view stock_key = "库存";
constexpr std::string_view price_key = "价格";
constexpr std::string_view answers_key = "自动回复";

text::Value& required(text::Table& table, std::string_view key) {
    text::Value* value = table.find(key);
    if (value == nullptr) throw ConversionError("the item lacks " + std::string(key));
    return *value;
}

text::Table decode_item_file(const std::string& bytes) {
    // Tested before parsing, so that wrongly encoded bytes are reported as an encoding fault and
    // not as a TOML one.
    if (!text::is_valid_utf8(bytes)) throw text::EncodingError("the item file is not UTF-8");
    return text::parse_toml(bytes);
}

}  // namespace

ItemInfo update_item_info(store::Store& store, Catalogue& catalogue, const std::string& id, bool to_json) {
    const std::string bytes = text::read_file_bytes(store.item_file(id));
    text::HexDigest digest_text;
    const std::string_view digest = text::md5_hex(bytes, digest_text);

    const auto cached = catalogue.item_hashs.find(id);
    if (cached == catalogue.item_hashs.end() || cached->second != digest) {
        // Each write below lands before the next step may fail, and the digest comes last, so a
        // failed decode is tried again at the next call.
        text::Table& item = catalogue.item_infos.insert_or_assign(id, decode_item_file(bytes)).first->second;
        item.set("id", id);
        text::Value& stock = required(item, stock_key);
        stock = stock_integer(stock);
        text::Value& price = required(item, price_key);
        price = price_text(price);

        // Must run before the item's own answers entry is replaced below. An item without that
        // entry gets an empty table.
        AnswerTable& answers =
            catalogue.auto_answers.insert_or_assign(id, AnswerTable::from_value(item.find(answers_key))).first->second;
        text::Array keywords;
        keywords.reserve(answers.entries().size());
        for (const auto& entry : answers.entries()) keywords.push_back(entry.first);
        // Only the keywords stay in the item, so the JSON made from it carries no answers.
        item.set(std::string(answers_key), std::move(keywords));

        catalogue.item_jsons.insert_or_assign(id, text::write_json(text::Value(item)));
        catalogue.item_hashs.insert_or_assign(id, std::string(digest));
    }

    // A matching digest was stored after both entries, so at() finds them. What is handed on is
    // the catalogue's own entry, which a later call overwrites once the file changes.
    if (to_json) return std::cref(catalogue.item_jsons.at(id));
    return std::ref(catalogue.item_infos.at(id));
}

}  // namespace storefront
