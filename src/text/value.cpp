/*
 * Keeps table entries in a vector in insertion order and finds keys by a plain scan up to 16
 * entries, or through a hash index of entry positions beyond that. Lookup, insertion and removal
 * share one search, which reports the entry count for an absent key. The index is derived from the
 * entries: removal builds it anew, while an appended entry only takes a free slot as long as at
 * most half the slots are in use.
 */
#include "text/value.hpp"

#include "platform/platform.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace text {
namespace {

// Tables up to this size are searched by a plain scan.
constexpr std::size_t small_table = 16;

std::size_t hash_key(std::string_view key) { return static_cast<std::size_t>(detail::key_hash(key)); }

// Reads the bytes as little-endian on either byte order, and through memcpy because the key's
// bytes need not be aligned.
std::uint64_t load_le64(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The 128-bit key, drawn from the secure random source when the first large table is indexed.
const std::array<std::uint64_t, 2>& hash_key_words() {
    // A function-local static is initialised once even with concurrent first callers. The words
    // must then stay fixed, because indexes already built depend on them.
    static const std::array<std::uint64_t, 2> words = [] {
        std::array<std::uint64_t, 2> drawn{};
        platform::secure_random(drawn.data(), sizeof drawn);
        return drawn;
    }();
    return words;
}

}  // namespace

namespace detail {

// SipHash-1-3: one compression round per 8-byte word, three finalisation rounds.
std::uint64_t key_hash(std::string_view key) {
    const auto& k = hash_key_words();
    std::uint64_t v0 = k[0] ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k[1] ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k[0] ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k[1] ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    };
    const char* at = key.data();
    const char* const whole_end = at + (key.size() & ~std::size_t{7});
    for (; at != whole_end; at += 8) {
        const std::uint64_t m = load_le64(at);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // The final word holds the length modulo 256 in its top byte and the 0 to 7 left-over bytes
    // below it: "abc" gives 0x0300000000636261.
    std::uint64_t last = static_cast<std::uint64_t>(key.size()) << 56;
    for (std::size_t i = 0; at + i != key.data() + key.size(); ++i)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace detail

// Without an index the scan ignores the hash, so small tables pass 0 and skip the hashing.
std::size_t Table::index_hash(std::string_view key) const { return index_.empty() ? 0 : hash_key(key); }

std::size_t Table::position_of(std::string_view key, std::size_t hash) const {
    if (index_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].key == key) return i;
        return entries_.size();
    }
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = index_[slot];
        // A free slot ends the probe chain; one is sure to come, as at least half the slots are
        // free.
        if (held == 0) return entries_.size();
        if (entries_[held - 1].key == key) return held - 1;
    }
}

void Table::rebuild_index() {
    if (entries_.size() <= small_table) {
        index_.clear();
        return;
    }
    // The slot count stays a power of two so that a mask can stand in for a modulo: 33 entries
    // need 66 slots, so 64 doubles to 128.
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
    const std::size_t i = position_of(key, index_hash(key));
    return i < entries_.size() ? &entries_[i].value : nullptr;
}

Value* Table::find(std::string_view key) {
    const std::size_t i = position_of(key, index_hash(key));
    return i < entries_.size() ? &entries_[i].value : nullptr;
}

// The returned reference points into the entry vector, so a later insertion or removal may
// invalidate it.
Value& Table::set(std::string key, Value value) {
    const std::size_t hash = index_hash(key);  // for the lookup and, when the index stays, the new slot
    if (const std::size_t i = position_of(key, hash); i < entries_.size()) {
        entries_[i].value = std::move(value);
        return entries_[i].value;
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
    if (entries_.size() > small_table) {
        // A table without an index also lands here, as its 17th entry gives 34 > 0; the
        // placeholder hash 0 therefore never places a slot.
        if (2 * entries_.size() > index_.size()) {
            rebuild_index();
        } else {
            const std::size_t mask = index_.size() - 1;
            std::size_t slot = hash & mask;
            while (index_[slot] != 0) slot = (slot + 1) & mask;
            index_[slot] = static_cast<std::uint32_t>(entries_.size());
        }
    }
    return entries_.back().value;
}

bool Table::erase(std::string_view key) {
    const std::size_t i = position_of(key, index_hash(key));
    if (i == entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    // Removal shifts later positions and would break probe chains, so the index is refilled, or
    // dropped once 16 entries remain.
    rebuild_index();
    return true;
}

// Order counts: the same members inserted in another order compare unequal.
bool Table::operator==(const Table& other) const { return entries_ == other.entries_; }

Table make_table(std::initializer_list<std::pair<std::string_view, Value>> members) {
    Table t;
    for (const auto& [k, v] : members) t.set(std::string(k), v);
    return t;
}

const char* kind_name(const Value& value) {
    // The names must follow the order of the alternatives in Value::Variant, whose index selects
    // them.
    static constexpr const char* names[] = {"null",  "boolean", "integer",         "float",
                                            "string", "array",   "table",           "offset date-time",
                                            "local date-time", "local date", "local time"};
    return names[value.variant().index()];
}

}  // namespace text
