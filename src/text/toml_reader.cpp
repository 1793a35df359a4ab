// The structure of a TOML document: headers, keys and where each value goes.

#include "text/toml.hpp"
#include "text/toml_cursor.hpp"

#include <map>
#include <memory>
#include <vector>

namespace text {

TomlError::TomlError(const std::string& what, int line, int column)
    : std::runtime_error(what + " at line " + std::to_string(line) + ", column " + std::to_string(column)),
      line(line),
      column(column) {}

namespace {

constexpr int max_depth = 1000;  // nested tables and arrays below the document

// How a table came to be, which decides what may still add keys to it. Tables without a node
// (inline tables and the tables inside value arrays) are closed.
enum class Origin {
    implicit,     // named on the way to a header's table: a header may still define it
    header,       // defined by its own [header]
    dotted,       // created by a dotted key
    table_array,  // an array of tables made by [[headers]]
};

struct Node {
    Node(Origin origin, int depth) : origin(origin), depth(depth) {}
    Origin origin;
    int depth;  // nesting level of the table below the document
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
    std::unique_ptr<Node> last_element;  // for an array of tables: its last table's node
};

struct Place {
    Table* table;
    Node* node;
};

class TomlReader {
public:
    explicit TomlReader(std::string_view document) : cursor_(document), root_node_(Origin::header, 0) {}

    Table read() {
        if (cursor_.peek() == '\xEF' && cursor_.peek(1) == '\xBB' && cursor_.peek(2) == '\xBF')
            throw TomlByteOrderMark();
        section_ = {&root_, &root_node_};
        for (;;) {
            cursor_.skip_blanks();
            if (cursor_.at_end()) break;
            const char c = cursor_.peek();
            if (c == '[')
                read_header();
            else if (c != '#' && c != '\n' && c != '\r')
                read_key_value(section_);
            cursor_.finish_line();
        }
        return std::move(root_);
    }

private:
    // Reads a dotted key into key_parts_ (and where each part starts into key_starts_).
    void read_key() {
        key_parts_.clear();
        key_starts_.clear();
        for (;;) {
            key_starts_.push_back(cursor_.position());
            cursor_.read_key_part(key_parts_.emplace_back());
            cursor_.skip_blanks();
            if (cursor_.peek() != '.') return;
            cursor_.advance();
            cursor_.skip_blanks();
        }
    }

    std::string key_name(std::size_t last_part) const {
        std::string name = "'";
        for (std::size_t i = 0; i <= last_part; ++i) {
            if (i > 0) name.push_back('.');
            name += key_parts_[i];
        }
        return name + "'";
    }

    [[noreturn]] void fail_at_part(std::size_t part, const std::string& what) const {
        cursor_.fail_at(what, key_starts_[part]);
    }

    [[noreturn]] void fail_taken(std::size_t part, const Value& held) const {
        fail_at_part(part, "key " + key_name(part) + " already holds " +
                               (held.is_table() ? std::string("a table that cannot be extended here")
                                                : std::string("a value of type ") + kind_name(held)));
    }

    static Node* child_node(Node& parent, std::string_view key) {
        const auto it = parent.children.find(key);
        return it == parent.children.end() ? nullptr : it->second.get();
    }

    std::unique_ptr<Node> new_node(Origin origin, int depth) const {
        if (depth > max_depth) cursor_.fail("nesting deeper than " + std::to_string(max_depth) + " levels");
        return std::make_unique<Node>(origin, depth);
    }

    // Adds the new table key_parts_[part] to `place`, whose table lacks it.
    Place add_table(Place place, std::size_t part, Origin origin) {
        const std::string& key = key_parts_[part];
        auto node = new_node(origin, place.node->depth + 1);
        Node* const raw = node.get();
        place.node->children[key] = std::move(node);
        return {&place.table->set(key, Table{}).as_table(), raw};
    }

    // One step of a header's key towards the table it names.
    Place step_for_header(Place place, std::size_t part) {
        const std::string& key = key_parts_[part];
        Value* const held = place.table->find(key);
        if (!held) return add_table(place, part, Origin::implicit);
        Node* const node = child_node(*place.node, key);
        if (held->is_table() && node) return {&held->as_table(), node};
        if (held->is_array() && node && node->origin == Origin::table_array)
            return {&held->as_array().back().as_table(), node->last_element.get()};
        fail_taken(part, *held);
    }

    // One step of a dotted key towards the table that receives its value.
    Place step_for_dotted_key(Place place, std::size_t part) {
        const std::string& key = key_parts_[part];
        Value* const held = place.table->find(key);
        if (!held) return add_table(place, part, Origin::dotted);
        Node* const node = child_node(*place.node, key);
        if (held->is_table() && node && (node->origin == Origin::dotted || node->origin == Origin::implicit)) {
            node->origin = Origin::dotted;
            return {&held->as_table(), node};
        }
        fail_taken(part, *held);
    }

    void read_header() {
        const bool array = cursor_.peek(1) == '[';
        cursor_.advance(array ? 2 : 1);
        cursor_.skip_blanks();
        read_key();
        if (cursor_.peek() != ']' || (array && cursor_.peek(1) != ']'))
            cursor_.fail(array ? "expected ']]'" : "expected ']'");
        cursor_.advance(array ? 2 : 1);

        Place place{&root_, &root_node_};
        const std::size_t last = key_parts_.size() - 1;
        for (std::size_t part = 0; part < last; ++part) place = step_for_header(place, part);
        const std::string& key = key_parts_[last];
        Value* const held = place.table->find(key);
        Node* const node = held ? child_node(*place.node, key) : nullptr;

        if (array) {
            Node* array_node = node;
            Array* tables;
            if (!held) {
                auto fresh = new_node(Origin::table_array, place.node->depth + 1);
                array_node = fresh.get();
                place.node->children[key] = std::move(fresh);
                tables = &place.table->set(key, Array{}).as_array();
            } else if (held->is_array() && node && node->origin == Origin::table_array) {
                tables = &held->as_array();
            } else {
                fail_taken(last, *held);
            }
            tables->push_back(Table{});
            array_node->last_element = new_node(Origin::header, array_node->depth + 1);
            section_ = {&tables->back().as_table(), array_node->last_element.get()};
            return;
        }
        if (!held) {
            section_ = add_table(place, last, Origin::header);
        } else if (held->is_table() && node && node->origin == Origin::implicit) {
            node->origin = Origin::header;
            section_ = {&held->as_table(), node};
        } else if (held->is_table()) {
            fail_at_part(last, "table " + key_name(last) + " is defined more than once");
        } else {
            fail_taken(last, *held);
        }
    }

    void read_key_value(Place place) {
        read_key();
        const std::size_t last = key_parts_.size() - 1;
        for (std::size_t part = 0; part < last; ++part) place = step_for_dotted_key(place, part);
        if (place.table->contains(key_parts_[last]))
            fail_at_part(last, "duplicate key " + key_name(last));
        std::string key = std::move(key_parts_[last]);
        if (cursor_.peek() != '=') cursor_.fail("expected '=' after a key");
        cursor_.advance();
        cursor_.skip_blanks();
        Value value = read_value(place.node->depth + 1);
        place.table->set(std::move(key), std::move(value));
    }

    // A value at nesting level `depth` (its container, if it is one, is at that level).
    Value read_value(int depth) {
        switch (cursor_.peek()) {
        case '"':
        case '\'': return cursor_.read_string();
        case '[': return read_array(depth);
        case '{': return read_inline_table(depth);
        default: return cursor_.read_scalar();
        }
    }

    void check_depth(int depth) const {
        if (depth > max_depth) cursor_.fail("nesting deeper than " + std::to_string(max_depth) + " levels");
    }

    Value read_array(int depth) {
        check_depth(depth);
        cursor_.advance();
        Array array;
        for (;;) {
            cursor_.skip_blank_lines();
            if (cursor_.peek() == ']') break;
            array.push_back(read_value(depth + 1));
            cursor_.skip_blank_lines();
            if (cursor_.peek() == ']') break;
            if (cursor_.peek() != ',') cursor_.fail("expected ',' or ']' in an array");
            cursor_.advance();
        }
        cursor_.advance();
        return array;
    }

    Value read_inline_table(int depth) {
        check_depth(depth);
        cursor_.advance();
        Table table;
        Node node(Origin::dotted, depth);  // tracks the tables that its dotted keys create
        cursor_.skip_blanks();
        if (cursor_.peek() == '}') {
            cursor_.advance();
            return table;
        }
        for (;;) {
            read_key_value({&table, &node});
            cursor_.skip_blanks();
            if (cursor_.peek() == '}') break;
            if (cursor_.peek() != ',') cursor_.fail("expected ',' or '}' in an inline table");
            cursor_.advance();
            cursor_.skip_blanks();
        }
        cursor_.advance();
        return table;
    }

    detail::TomlCursor cursor_;
    Table root_;
    Node root_node_;
    Place section_{};
    std::vector<std::string> key_parts_;
    std::vector<const char*> key_starts_;
};

}  // namespace

Table parse_toml(std::string_view document) { return TomlReader(document).read(); }

}  // namespace text
