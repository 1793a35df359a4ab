#pragma once
// The item catalogue: item info files read with change detection into four caches.

#include "text/value.hpp"

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace store {
struct Store;
}

namespace storefront {

// An item's table from keyword to automatic answer, in file order. Keywords are usually texts, but
// may be numbers, booleans or dates; numbers and booleans equal as numbers are one keyword (NaN
// equals nothing). Lookups go through a hash index, so a long table costs no quadratic time.
class AnswerTable {
public:
    // The answer table of an item's "自动回复" value (nullptr when the key is missing): empty for a
    // missing, empty, zero or false value; a copy of a table; or, from a non-empty array of pairs
    // (two-element arrays, two-character texts, two-key tables), each pair's first part answered
    // by its second. Throws ConversionError for any other value.
    static AnswerTable from_value(const text::Value* value);

    // The answer for `keyword` (null keyword: none), or nullptr. Throws std::invalid_argument
    // when `keyword` is an array or a table.
    const text::Value* find(const text::Value& keyword) const;
    // Sets the answer of `keyword`; a keyword equal to an earlier one replaces its answer in place.
    void set(text::Value keyword, text::Value answer);
    const std::vector<std::pair<text::Value, text::Value>>& entries() const { return entries_; }

private:
    std::vector<std::pair<text::Value, text::Value>> entries_;
    std::unordered_map<std::string, std::size_t> index_;  // keyword's equality key -> place in entries_
};

struct Catalogue {
    std::unordered_map<std::string, std::string> item_hashs;  // MD5 of the info file last decoded
    std::unordered_map<std::string, text::Table> item_infos;   // item tables
    std::unordered_map<std::string, std::string> item_jsons;   // item JSON texts
    std::unordered_map<std::string, AnswerTable> auto_answers;
};

using ItemInfo = std::variant<std::reference_wrapper<const std::string>, std::reference_wrapper<text::Table>>;

// Reads the info file of item `id` and, when its bytes differ from those last decoded for `id`,
// decodes it and refreshes the caches in the order item_infos, auto_answers, item_jsons,
// item_hashs: a failure half way leaves the earlier writes and the old digest, so the next call
// decodes again. Returns the cached JSON text (`to_json`) or the cached item table itself.
// Throws on every failure (reading, decoding, conversion, JSON writing).
ItemInfo update_item_info(store::Store& store, Catalogue& catalogue, const std::string& id, bool to_json = false);

}  // namespace storefront
