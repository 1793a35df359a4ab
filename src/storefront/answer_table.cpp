#include "storefront/catalogue.hpp"

#include "storefront/item_values.hpp"

#include <cmath>
#include <optional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace storefront {

namespace {

// Numbers and booleans compare by their numeric value; nullopt for every other kind.
struct Numeric {
    std::optional<text::Integer> integer;
    double real = 0;
};

std::optional<Numeric> numeric(const text::Value& v) {
    if (const auto* b = v.get_if<bool>()) return Numeric{text::Integer(*b ? 1 : 0)};
    if (const auto* n = v.get_if<text::Integer>()) return Numeric{*n};
    if (const auto* d = v.get_if<double>()) return Numeric{std::nullopt, *d};
    return std::nullopt;
}

bool integer_equals_double(const text::Integer& n, double d) {
    return std::isfinite(d) && std::trunc(d) == d && truncated_integer(d) == n;
}

bool numbers_equal(const Numeric& a, const Numeric& b) {
    if (a.integer && b.integer) return *a.integer == *b.integer;
    if (a.integer) return integer_equals_double(*a.integer, b.real);
    if (b.integer) return integer_equals_double(*b.integer, a.real);
    return a.real == b.real;
}

bool keywords_equal(const text::Value& a, const text::Value& b) {
    const std::optional<Numeric> x = numeric(a);
    const std::optional<Numeric> y = numeric(b);
    if (x || y) return x && y && numbers_equal(*x, *y);
    return a == b;
}

void require_keyword(const text::Value& keyword) {
    if (keyword.is_array() || keyword.is_table())
        throw std::invalid_argument(std::string("a keyword cannot be a ") + text::kind_name(keyword));
}

bool is_empty_or_false(const text::Value& v) {
    if (const auto* t = v.get_if<text::Table>()) return t->empty();
    if (const auto* a = v.get_if<text::Array>()) return a->empty();
    if (const auto* s = v.get_if<std::string>()) return s->empty();
    if (const auto* n = v.get_if<text::Integer>()) return *n == 0;
    if (const auto* d = v.get_if<double>()) return *d == 0.0;
    if (const auto* b = v.get_if<bool>()) return !*b;
    return false;
}

// The texts of the characters of `s` (a continuation byte never starts one).
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> chars;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 || chars.empty()) chars.emplace_back();
        chars.back() += c;
    }
    return chars;
}

std::pair<text::Value, text::Value> keyword_answer_pair(const text::Value& element) {
    if (const auto* a = element.get_if<text::Array>(); a && a->size() == 2) return {(*a)[0], (*a)[1]};
    if (const auto* s = element.get_if<std::string>()) {
        std::vector<std::string> chars = characters(*s);
        if (chars.size() == 2) return {std::move(chars[0]), std::move(chars[1])};
    }
    if (const auto* t = element.get_if<text::Table>(); t && t->size() == 2) {
        auto second = std::next(t->begin());
        return {t->begin()->key, second->key};
    }
    throw ConversionError(std::string("an automatic answer pair cannot be a ") + text::kind_name(element));
}

}  // namespace

AnswerTable AnswerTable::from_value(const text::Value* value) {
    AnswerTable answers;
    if (value == nullptr || is_empty_or_false(*value)) return answers;
    if (const auto* table = value->get_if<text::Table>()) {
        for (const auto& entry : *table) answers.entries_.emplace_back(entry.key, entry.value);
        return answers;
    }
    if (const auto* pairs = value->get_if<text::Array>()) {
        for (const text::Value& element : *pairs) {
            auto [keyword, answer] = keyword_answer_pair(element);
            if (keyword.is_array() || keyword.is_table())
                throw ConversionError(std::string("a keyword cannot be a ") + text::kind_name(keyword));
            answers.set(std::move(keyword), std::move(answer));
        }
        return answers;
    }
    throw ConversionError(std::string("automatic answers cannot be a ") + text::kind_name(*value));
}

const text::Value* AnswerTable::find(const text::Value& keyword) const {
    require_keyword(keyword);
    if (keyword.is_null()) return nullptr;
    for (const auto& [key, answer] : entries_)
        if (keywords_equal(key, keyword)) return &answer;
    return nullptr;
}

void AnswerTable::set(text::Value keyword, text::Value answer) {
    require_keyword(keyword);
    for (auto& [key, old_answer] : entries_) {
        if (keywords_equal(key, keyword)) {
            old_answer = std::move(answer);
            return;
        }
    }
    entries_.emplace_back(std::move(keyword), std::move(answer));
}

}  // namespace storefront
