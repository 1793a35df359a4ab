// What the digests share whatever computes them.
#include "text/digest.hpp"

namespace text {
namespace {

// The parameter's type picks the two-argument overload from each digest's name. The result is
// copied into a string because the view points into the local buffer.
template <std::string_view (*digest)(std::string_view, HexDigest&)>
std::string hex_string(std::string_view data) {
    HexDigest out;
    return std::string(digest(data, out));
}

}  // namespace

std::string md5_hex(std::string_view data) { return hex_string<md5_hex>(data); }
std::string sha1_hex(std::string_view data) { return hex_string<sha1_hex>(data); }
std::string sha256_hex(std::string_view data) { return hex_string<sha256_hex>(data); }
std::string sha512_hex(std::string_view data) { return hex_string<sha512_hex>(data); }

namespace detail {

// Needs n of at most 64, since each byte fills two of the 128 places: 0x3F becomes "3" and "f".
std::string_view hex_text(const unsigned char* bytes, std::size_t n, HexDigest& out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return {out.data(), 2 * n};
}

}  // namespace detail
}  // namespace text
