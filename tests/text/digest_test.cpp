/*
 * Checks the digest functions against known hex strings, and the constant-time comparison by its
 * results. The one-shot functions and those that write into a caller's HexDigest share one table,
 * which a single loop walks; the incremental Sha512 is compared with the one-shot function instead
 * of a fixed value.
 */
#include "text/digest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One type of callable fits both the plain functions and the buffer variants; algorithm serves
// only as the label in a failure message.
struct DigestCase {
    const char* algorithm;
    std::function<std::string(std::string_view)> digest;
    std::string input;
    std::string hex;
};

// Known answers, run one after another so that each digest starts from a clean state whatever
// the previous one left behind; 200 bytes span several blocks.
TEST(Digest, KnownAnswers) {
    const std::string long_input(200, 'a');
    const DigestCase cases[] = {
        {"md5", [](auto d) { return text::md5_hex(d); }, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"sha1", [](auto d) { return text::sha1_hex(d); }, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"md5", [](auto d) { return text::md5_hex(d); }, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", [](auto d) { return text::md5_hex(d); }, long_input, "887f30b43b2867f4a9accceee7d16e6c"},
        {"sha1", [](auto d) { return text::sha1_hex(d); }, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1", [](auto d) { return text::sha1_hex(d); }, long_input, "e61cfffe0d9195a525fc6cf06ca2d77119c24a40"},
        {"sha256", [](auto d) { return text::sha256_hex(d); }, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha512", [](auto d) { return text::sha512_hex(d); }, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"md5 into a buffer", [](auto d) { text::HexDigest out; return std::string(text::md5_hex(d, out)); }, "abc",
         "900150983cd24fb0d6963f7d28e17f72"},
        {"sha1 into a buffer", [](auto d) { text::HexDigest out; return std::string(text::sha1_hex(d, out)); },
         long_input, "e61cfffe0d9195a525fc6cf06ca2d77119c24a40"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.digest(c.input), c.hex) << c.algorithm << " of " << c.input.size() << " bytes";
}

TEST(Digest, Sha512InPiecesEqualsOneShot) {
    const std::string data(300, 'x');
    text::Sha512 digest;
    digest.update(std::string_view(data).substr(0, 7));
    // The pieces of 7, 200 and 93 bytes miss SHA-512's 128-byte blocks: the first leaves a partial
    // block, the second fills it and leaves 79 bytes, the third fills another and leaves 44.
    digest.update(std::string_view(data).substr(7, 200));
    digest.update(std::string_view(data).substr(207));
    EXPECT_EQ(digest.hex(), text::sha512_hex(data));
}

// Covers a difference in the last byte, a longer second text and an empty first one; only results
// are checked, not timing.
TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
    EXPECT_TRUE(text::constant_time_equal("", ""));
    EXPECT_TRUE(text::constant_time_equal("abc", "abc"));
    EXPECT_FALSE(text::constant_time_equal("abc", "abd"));
    EXPECT_FALSE(text::constant_time_equal("abc", "abc "));
    EXPECT_FALSE(text::constant_time_equal("", "a"));
}

}  // namespace
