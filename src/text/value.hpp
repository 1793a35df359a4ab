#pragma once
// One value type for TOML documents and JSON messages.
//
// Texts are held as generalized UTF-8: ordinary UTF-8, except that a lone surrogate code unit
// (which a JSON escape such as \ud800 can produce) is kept as its three-byte form ED A0..BF xx.
// Such a text can be read and compared like any other; encoding it as UTF-8 for output fails
// (see text::require_utf8 in strings.hpp).

#include <boost/multiprecision/cpp_int.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace text {

using Integer = boost::multiprecision::cpp_int;

struct LocalDate {
    int year = 0, month = 0, day = 0;
    bool operator==(const LocalDate&) const = default;
};

struct LocalTime {
    int hour = 0, minute = 0, second = 0;
    int microsecond = 0;  // digits beyond the sixth are dropped when reading
    bool operator==(const LocalTime&) const = default;
};

struct LocalDateTime {
    LocalDate date;
    LocalTime time;
    bool operator==(const LocalDateTime&) const = default;
};

struct OffsetDateTime {
    LocalDate date;
    LocalTime time;
    int offset_minutes = 0;  // "Z" is +00:00
    bool operator==(const OffsetDateTime&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

class Value;
struct Entry;
using Array = std::vector<Value>;

// A table whose keys keep their insertion order. Setting a key that exists replaces its value
// in place; a new key goes to the end. Large tables keep a hash index of their keys, so keys must
// not be changed through the iterators. The index hashes keys with a key drawn at random when the
// process first needs it, so names cannot be chosen from outside to pile up in one place.
class Table {
public:
    Table() = default;
    // These are defined below Entry: every compiler needs it complete there.
    Table(const Table&);
    Table(Table&&) noexcept;
    Table& operator=(const Table&);
    Table& operator=(Table&&) noexcept;
    ~Table();

    std::size_t size() const;
    bool empty() const;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Sets `key` to `value`; an existing key keeps its place.
    Value& set(std::string key, Value value);
    // Removes `key` if present; later keys move up one place.
    bool erase(std::string_view key);

    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    std::vector<Entry>::iterator begin();
    std::vector<Entry>::iterator end();

    bool operator==(const Table& other) const;

private:
    // The hash that position_of needs: the key's index hash when the table is indexed.
    std::size_t index_hash(std::string_view key) const;
    std::size_t position_of(std::string_view key, std::size_t hash) const;  // size() when absent
    void rebuild_index();

    std::vector<Entry> entries_;
    // Open-addressing slots holding entry position + 1 (0 = free); empty while the table is small.
    std::vector<std::uint32_t> index_;
};

class Value {
public:
    using Variant = std::variant<Null, bool, Integer, double, std::string, Array, Table,
                                 OffsetDateTime, LocalDateTime, LocalDate, LocalTime>;

    Value() = default;
    Value(Null) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(Integer(i)) {}
    Value(long i) : v_(Integer(i)) {}
    Value(long long i) : v_(Integer(i)) {}
    Value(unsigned long long i) : v_(Integer(i)) {}
    Value(Integer i) : v_(std::move(i)) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Table t) : v_(std::move(t)) {}
    Value(OffsetDateTime d) : v_(d) {}
    Value(LocalDateTime d) : v_(d) {}
    Value(LocalDate d) : v_(d) {}
    Value(LocalTime t) : v_(t) {}

    bool is_null() const { return std::holds_alternative<Null>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_integer() const { return std::holds_alternative<Integer>(v_); }
    bool is_double() const { return std::holds_alternative<double>(v_); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_table() const { return std::holds_alternative<Table>(v_); }
    bool is_date_time() const {
        return std::holds_alternative<OffsetDateTime>(v_) || std::holds_alternative<LocalDateTime>(v_) ||
               std::holds_alternative<LocalDate>(v_) || std::holds_alternative<LocalTime>(v_);
    }

    // Checked access: throws std::bad_variant_access on the wrong kind.
    bool as_bool() const { return std::get<bool>(v_); }
    const Integer& as_integer() const { return std::get<Integer>(v_); }
    double as_double() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Table& as_table() const { return std::get<Table>(v_); }
    Table& as_table() { return std::get<Table>(v_); }

    template <class T> const T* get_if() const { return std::get_if<T>(&v_); }
    template <class T> T* get_if() { return std::get_if<T>(&v_); }

    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

    // Structural equality: same kind and equal content (1 and 1.0 differ; NaN differs from itself).
    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    Variant v_;
};

struct Entry {
    std::string key;
    Value value;
    bool operator==(const Entry&) const = default;
};

namespace detail {
// SipHash-1-3 of `key` under the process's random hash key: the hash of the table index.
std::uint64_t key_hash(std::string_view key);
}  // namespace detail

inline Table::Table(const Table&) = default;
inline Table::Table(Table&&) noexcept = default;
inline Table& Table::operator=(const Table&) = default;
inline Table& Table::operator=(Table&&) noexcept = default;
inline Table::~Table() = default;
inline std::size_t Table::size() const { return entries_.size(); }
inline bool Table::empty() const { return entries_.empty(); }

// Builds a table from key-value pairs in the given order, for messages with a fixed member order.
Table make_table(std::initializer_list<std::pair<std::string_view, Value>> members);

// The TOML type name of a value, for error messages ("string", "integer", "float", ...).
const char* kind_name(const Value& value);

inline std::vector<Entry>::const_iterator Table::begin() const { return entries_.begin(); }
inline std::vector<Entry>::const_iterator Table::end() const { return entries_.end(); }
inline std::vector<Entry>::iterator Table::begin() { return entries_.begin(); }
inline std::vector<Entry>::iterator Table::end() { return entries_.end(); }

}  // namespace text
