#include "text/value.hpp"

#include <functional>

namespace text {
namespace {

// Tables up to this size are searched by a plain scan.
constexpr std::size_t small_table = 16;

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

std::size_t Table::position_of(std::string_view key) const {
    if (index_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].key == key) return i;
        return entries_.size();
    }
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = hash_key(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = index_[slot];
        if (held == 0) return entries_.size();
        if (entries_[held - 1].key == key) return held - 1;
    }
}

void Table::rebuild_index() {
    if (entries_.size() <= small_table) {
        index_.clear();
        return;
    }
    std::size_t slots = 64;
    while (slots < 2 * entries_.size()) slots *= 2;
    index_.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t slot = hash_key(entries_[i].key) & mask;
        while (index_[slot] != 0) slot = (slot + 1) & mask;
        index_[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

const Value* Table::find(std::string_view key) const {
    const std::size_t i = position_of(key);
    return i < entries_.size() ? &entries_[i].value : nullptr;
}

Value* Table::find(std::string_view key) {
    const std::size_t i = position_of(key);
    return i < entries_.size() ? &entries_[i].value : nullptr;
}

Value& Table::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
    if (entries_.size() > small_table) {
        if (2 * entries_.size() > index_.size()) {
            rebuild_index();
        } else {
            const std::size_t mask = index_.size() - 1;
            std::size_t slot = hash_key(entries_.back().key) & mask;
            while (index_[slot] != 0) slot = (slot + 1) & mask;
            index_[slot] = static_cast<std::uint32_t>(entries_.size());
        }
    }
    return entries_.back().value;
}

bool Table::erase(std::string_view key) {
    const std::size_t i = position_of(key);
    if (i == entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    rebuild_index();
    return true;
}

bool Table::operator==(const Table& other) const { return entries_ == other.entries_; }

Table make_table(std::initializer_list<std::pair<std::string_view, Value>> members) {
    Table t;
    for (const auto& [k, v] : members) t.set(std::string(k), v);
    return t;
}

const char* kind_name(const Value& value) {
    static constexpr const char* names[] = {"null",  "boolean", "integer",         "float",
                                            "string", "array",   "table",           "offset date-time",
                                            "local date-time", "local date", "local time"};
    return names[value.variant().index()];
}

}  // namespace text
