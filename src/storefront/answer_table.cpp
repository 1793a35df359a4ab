/*
 * Builds the table of automatic answers from a decoded TOML value and looks answers up by keyword.
 * Entries stay in the order they were first set, while an index maps each keyword's normalised key
 * text to its entry's position. set() and find() both go through keyword_key(), so a change there
 * alters which keywords count as duplicates as well as what a lookup matches.
 */
#include "storefront/catalogue.hpp"

#include "storefront/item_values.hpp"
#include "text/number_text.hpp"
#include "text/toml.hpp"

#include <cmath>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace storefront {

namespace {

// The text that equal keywords share: a text by its characters, numbers and booleans by their
// numeric value (1, 1.0 and true alike, a big integer equal only to the double of exactly its
// value), dates and times by kind and value. Nullopt for NaN, which equals nothing.
std::optional<std::string> keyword_key(const text::Value& keyword) {
    // The leading letter keeps kinds apart: the text "1" becomes "s1", the integer 1 becomes "n1".
    if (const auto* s = keyword.get_if<std::string>()) return "s" + *s;
    if (const auto* b = keyword.get_if<bool>()) return std::string(*b ? "n1" : "n0");
    if (const auto* n = keyword.get_if<text::Integer>()) return "n" + n->str();
    if (const auto* d = keyword.get_if<double>()) {
        if (std::isnan(*d)) return std::nullopt;
        // A whole double takes the integer form, so 1000.0 and 1000 both give "n1000". Infinity
        // equals its own truncation too, hence the isfinite test; it falls through to the "d"
        // form, as 1.5 does.
        if (std::isfinite(*d) && std::trunc(*d) == *d) return "n" + truncated_integer(*d).str();
        return "d" + text::number_text(*d);
    }
    if (keyword.is_null()) return std::string("z");
    // The variant index separates values of different kinds whose texts might coincide.
    return "t" + std::to_string(keyword.variant().index()) + text::value_text(keyword);
}

void require_keyword(const text::Value& keyword) {
    if (keyword.is_array() || keyword.is_table())
        throw std::invalid_argument(std::string("a keyword cannot be a ") + text::kind_name(keyword));
}

// Values that from_value() takes as "no answers". Null is not among them, nor is true or a
// non-empty text: those end in its ConversionError.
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
        // Bytes of the form 10xxxxxx continue a character, so the six bytes of "价格" give two
        // texts. The empty() test lets a stray continuation byte at the start open a text, since
        // back() needs one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 || chars.empty()) chars.emplace_back();
        chars.back() += c;
    }
    return chars;
}

// Accepts anything that yields exactly two parts: an array of two, a text of two characters ("ab"
// pairs "a" with "b"), or a table of two entries, whose keys are used and whose values are
// ignored.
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
        for (const auto& entry : *table) answers.set(entry.key, entry.value);
        return answers;
    }
    if (const auto* pairs = value->get_if<text::Array>()) {
        for (const text::Value& element : *pairs) {
            auto [keyword, answer] = keyword_answer_pair(element);
            // Checked before set(), which would report the same keyword as std::invalid_argument
            // instead of a ConversionError.
            if (keyword.is_array() || keyword.is_table())
                throw ConversionError(std::string("a keyword cannot be a ") + text::kind_name(keyword));
            answers.set(std::move(keyword), std::move(answer));
        }
        return answers;
    }
    throw ConversionError(std::string("automatic answers cannot be a ") + text::kind_name(*value));
}

// Null and NaN find nothing. The result points into entries_, so it must not outlive the table.
const text::Value* AnswerTable::find(const text::Value& keyword) const {
    require_keyword(keyword);
    if (keyword.is_null()) return nullptr;
    const std::optional<std::string> key = keyword_key(keyword);
    if (!key) return nullptr;
    const auto found = index_.find(*key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
}

void AnswerTable::set(text::Value keyword, text::Value answer) {
    require_keyword(keyword);
    if (std::optional<std::string> key = keyword_key(keyword)) {
        // The index gets the position that emplace_back() below will fill. For a known keyword
        // only the answer changes: setting 1 to "a" and then 1.0 to "b" leaves one entry, keyword
        // 1 with answer "b".
        const auto [place, added] = index_.try_emplace(std::move(*key), entries_.size());
        if (!added) {
            entries_[place->second].second = std::move(answer);
            return;
        }
    }
    // A NaN keyword arrives here without an index entry, so each one adds an entry that find()
    // cannot reach.
    entries_.emplace_back(std::move(keyword), std::move(answer));
}

}  // namespace storefront
