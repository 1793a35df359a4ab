#pragma once
// Message digests as lower-case hexadecimal text (OpenSSL's libcrypto on Linux, the system's CNG
// on Windows), and comparing secrets.

#include <array>
#include <string>
#include <string_view>

namespace text {

std::string md5_hex(std::string_view data);
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string sha512_hex(std::string_view data);

// Room for the hexadecimal text of any digest here, for callers that want no allocation.
using HexDigest = std::array<char, 128>;
// The digest's hexadecimal text, written into `out`; the view points into `out`.
std::string_view md5_hex(std::string_view data, HexDigest& out);
std::string_view sha1_hex(std::string_view data, HexDigest& out);
std::string_view sha256_hex(std::string_view data, HexDigest& out);
std::string_view sha512_hex(std::string_view data, HexDigest& out);

// Whether `a` and `b` are equal, in a time that depends on their lengths only.
bool constant_time_equal(std::string_view a, std::string_view b);

// Incremental SHA-512, for digests of files read in pieces.
class Sha512 {
public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;
    void update(std::string_view data);
    std::string hex();  // finishes the digest

private:
    void* ctx_;
};

namespace detail {
// The `n` digest bytes at `bytes` as lower-case hexadecimal text in `out`.
std::string_view hex_text(const unsigned char* bytes, std::size_t n, HexDigest& out);
}  // namespace detail

}  // namespace text
