#include "text/value.hpp"

namespace text {

const Value* Table::find(std::string_view key) const {
    for (const Entry& e : entries_)
        if (e.key == key) return &e.value;
    return nullptr;
}

Value* Table::find(std::string_view key) {
    for (Entry& e : entries_)
        if (e.key == key) return &e.value;
    return nullptr;
}

Value& Table::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
    return entries_.back().value;
}

bool Table::erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->key == key) {
            entries_.erase(it);
            return true;
        }
    return false;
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
