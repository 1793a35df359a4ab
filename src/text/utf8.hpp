#pragma once
// UTF-8 building blocks shared by the readers and writers of this folder.
//
// "Generalized" UTF-8 is UTF-8 that may also hold a lone surrogate (U+D800..U+DFFF) in its
// three-byte form ED A0..BF xx; the JSON reader produces it for escapes like \ud800.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace text::utf8 {

inline bool is_ascii_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ull) == 0;
}

// Length of the UTF-8 sequence that starts at `p` (1 to 4), or 0 when the bytes up to `end` do
// not form one. Overlong forms and values above U+10FFFF are refused; surrogates only when
// `allow_surrogates` is false.
inline std::size_t sequence_length(const char* p, const char* end, bool allow_surrogates) {
    const auto b0 = static_cast<unsigned char>(*p);
    if (b0 < 0x80) return 1;
    const std::size_t avail = static_cast<std::size_t>(end - p);
    auto at = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (b0 < 0xC2) return 0;
    if (b0 < 0xE0) return avail >= 2 && continuation(at(1)) ? 2 : 0;
    if (b0 < 0xF0) {
        if (avail < 3 || !continuation(at(1)) || !continuation(at(2))) return 0;
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;                       // overlong
        if (b0 == 0xED && at(1) >= 0xA0 && !allow_surrogates) return 0;  // surrogate
        return 3;
    }
    if (b0 < 0xF5) {
        if (avail < 4 || !continuation(at(1)) || !continuation(at(2)) || !continuation(at(3)))
            return 0;
        if (b0 == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Decodes the sequence of `length` bytes at `p` (as measured by sequence_length).
inline char32_t decode(const char* p, std::size_t length) {
    auto at = [p](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(p[i])); };
    switch (length) {
    case 1: return at(0);
    case 2: return (at(0) & 0x1F) << 6 | (at(1) & 0x3F);
    case 3: return (at(0) & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
    default: return (at(0) & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F);
    }
}

// Appends `cp` (at most U+10FFFF; a surrogate gives its generalized three-byte form).
inline void append(std::string& out, char32_t cp) {
    char buf[4];
    std::size_t n;
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | cp >> 6);
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | cp >> 12);
        buf[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | cp >> 18);
        buf[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(buf, n);
}

inline bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Offset of the first byte at which `s` stops being (generalized) UTF-8, or s.size() if valid.
inline std::size_t invalid_offset(std::string_view s, bool allow_surrogates) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin;
    while (p != end) {
        while (end - p >= 8 && is_ascii_word(p)) p += 8;
        if (p == end) break;
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = sequence_length(p, end, allow_surrogates);
        if (n == 0) return static_cast<std::size_t>(p - begin);
        p += n;
    }
    return s.size();
}

// The 1-based line and column (counted in characters) of `where` in the text starting at `begin`,
// for error messages.
struct Position {
    int line = 1;
    int column = 1;
};

inline Position position_of(const char* begin, const char* where) {
    Position at;
    for (const char* q = begin; q < where; ++q) {
        if (*q == '\n') {
            ++at.line;
            at.column = 1;
        } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
            ++at.column;
        }
    }
    return at;
}

}  // namespace text::utf8
