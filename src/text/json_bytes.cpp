// Reading JSON from bytes in any of the Unicode encodings that RFC 4627 allows.

#include "text/json.hpp"
#include "text/utf8.hpp"

#include <cstdint>

namespace text {
namespace {

enum class Encoding { utf8, utf16be, utf16le, utf32be, utf32le };

struct Detected {
    Encoding encoding;
    std::size_t mark_size;  // byte-order mark to skip
};

// Byte-order marks are tried first, then the zero bytes. The result is only a guess at the
// encoding: the converters and the UTF-8 check refuse bytes that do not fit it.
Detected detect_encoding(std::string_view bytes) {
    auto starts_with = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    if (starts_with("\x00\x00\xFE\xFF"sv)) return {Encoding::utf32be, 4};
    // Must come before the UTF-16LE test, because FF FE 00 00 also starts with FF FE.
    if (starts_with("\xFF\xFE\x00\x00"sv)) return {Encoding::utf32le, 4};
    if (starts_with("\xFE\xFF"sv)) return {Encoding::utf16be, 2};
    if (starts_with("\xFF\xFE"sv)) return {Encoding::utf16le, 2};
    if (starts_with("\xEF\xBB\xBF"sv)) return {Encoding::utf8, 3};
    // Without a mark, the first characters are ASCII, so the zero bytes tell the encoding.
    auto zero = [&](std::size_t i) { return bytes[i] == '\0'; };
    if (bytes.size() >= 4) {
        // For text starting with a brace, 00 00 00 7B is UTF-32BE, 00 7B 00 22 is UTF-16BE, 7B 00
        // 00 00 is UTF-32LE and 7B 00 22 00 is UTF-16LE.
        if (zero(0)) return {zero(1) ? Encoding::utf32be : Encoding::utf16be, 0};
        if (zero(1)) return {zero(2) && zero(3) ? Encoding::utf32le : Encoding::utf16le, 0};
    } else if (bytes.size() == 2) {
        // Two bytes can hold one UTF-16 character, such as the number 7 as 00 37 or 37 00.
        if (zero(0)) return {Encoding::utf16be, 0};
        if (zero(1)) return {Encoding::utf16le, 0};
    }
    return {Encoding::utf8, 0};
}

// Builds one number from `width` bytes, most significant first; the caller keeps i + width within
// `bytes`. For little-endian input the index runs backwards, so 3D D8 is taken as D8, then 3D,
// giving 0xD83D.
std::uint32_t unit_at(std::string_view bytes, std::size_t i, std::size_t width, bool big_endian) {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + (big_endian ? k : width - 1 - k)]);
        unit = unit << 8 | b;
    }
    return unit;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    // An odd count would make unit_at read past the end in the last round.
    if (bytes.size() % 2 != 0) throw JsonError("truncated UTF-16 text");
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = unit_at(bytes, i, 2, big_endian);
        // A high surrogate in the last unit has no partner to read; it stays as it is and is
        // refused below.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 4 <= bytes.size()) {
            const char32_t low = unit_at(bytes, i + 2, 2, big_endian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2
                // then skips the low half.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // Catches a high surrogate without a low one as well as a low one on its own.
        if (utf8::is_surrogate(unit)) throw JsonError("unpaired surrogate in UTF-16 text");
        utf8::append(out, unit);
    }
    return out;
}

std::string utf32_to_utf8(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 4 != 0) throw JsonError("truncated UTF-32 text");
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const char32_t cp = unit_at(bytes, i, 4, big_endian);
        if (cp > 0x10FFFF || utf8::is_surrogate(cp)) throw JsonError("invalid character in UTF-32 text");
        utf8::append(out, cp);
    }
    return out;
}

}  // namespace

Value read_json_bytes(std::string_view bytes, JsonLimits limits) {
    const Detected detected = detect_encoding(bytes);
    const std::string_view body = bytes.substr(detected.mark_size);
    switch (detected.encoding) {
    case Encoding::utf8: {
        const std::size_t bad = utf8::invalid_offset(body, false);
        // `bad` counts from behind the mark, so the mark's size is added to give the offset in the
        // caller's bytes: a bad byte right after a UTF-8 mark is byte 3.
        if (bad != body.size()) throw JsonError("invalid UTF-8 at byte " + std::to_string(bad + detected.mark_size));
        return read_json(body, limits);
    }
    case Encoding::utf16be: return read_json(utf16_to_utf8(body, true), limits);
    case Encoding::utf16le: return read_json(utf16_to_utf8(body, false), limits);
    case Encoding::utf32be: return read_json(utf32_to_utf8(body, true), limits);
    case Encoding::utf32le: return read_json(utf32_to_utf8(body, false), limits);
    }
    return Value();
}

}  // namespace text
