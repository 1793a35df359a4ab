#pragma once
// The item catalogue: item info files read with change detection into four caches.
// (Skeleton: the storefront fills in the operations.)

#include "text/value.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace core {
struct Store;
}

namespace storefront {

// An item's table from keyword to automatic answer, in file order. Keywords are usually texts, but
// may be numbers, booleans or dates; numbers and booleans equal as numbers are one keyword.
class AnswerTable {
public:
    // The answer for `keyword` (null keyword: none), or nullptr. Throws std::invalid_argument
    // when `keyword` is an array or a table.
    const text::Value* find(const text::Value& keyword) const;
    // Sets the answer of `keyword`; a keyword equal to an earlier one replaces its answer in place.
    void set(text::Value keyword, text::Value answer);
    const std::vector<std::pair<text::Value, text::Value>>& entries() const { return entries_; }

private:
    std::vector<std::pair<text::Value, text::Value>> entries_;
};

struct Catalogue {
    std::unordered_map<std::string, std::string> item_hashs;  // MD5 of the info file last decoded
    std::unordered_map<std::string, text::Table> item_infos;   // item tables
    std::unordered_map<std::string, std::string> item_jsons;   // item JSON texts
    std::unordered_map<std::string, AnswerTable> auto_answers;
};

}  // namespace storefront
