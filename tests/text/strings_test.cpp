/*
 * Covers the text helpers: trimming, strict UTF-8 validation, line-end conversion and file
 * reading. The first three are checked on literals in memory. The file tests go through the
 * TextFiles fixture, which writes exact bytes into a temporary folder and reads them back, either
 * raw or as validated text with converted line ends.
 */
#include "text/strings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <system_error>

namespace {

using text::trim;

TEST(Trim, RemovesExactlyTheTrimSetFromBothEnds) {
    struct Case {
        std::string_view input, expected;
    };
    // The near neighbours differ from trimmed characters in the last byte only: U+200A is e2 80 8a
    // and kept U+200B is e2 80 8b, so a match on the leading bytes would trim too much. The
    // literal "\x1f" "a b" is split because a hex escape would swallow the a.
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
        {"\x1c\x1d\x1e\x1f" "a b" "\x1c\x1d\x1e\x1f", "a b"},  // interior blanks stay
        {"\u0085\u00a0x\u00a0\u0085", "x"},
        {"\u1680\u2000\u2001\u2005\u200ax\u2028\u2029\u202f\u205f\u3000", "x"},
        {"\u3000\u3000", ""},
        {"   ", ""},
        {"\u200bx\u200b", "\u200bx\u200b"},      // zero-width space is not trimmed
        {"\ufeffx\ufeff", "\ufeffx\ufeff"},      // nor the byte-order mark
        {"\u2030x\u200b", "\u2030x\u200b"},      // near neighbours of the set
        {"\u3001\u205e", "\u3001\u205e"},
        {"\x08x\x7f", "\x08x\x7f"},
        {" 精品商城\u3000", "精品商城"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

TEST(Utf8, StrictValidation) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    // The long valid case sits on the edges of each range: U+0080, U+07FF, U+0800, U+D7FF, U+E000,
    // U+10000 and U+10FFFF. The invalid ones lie just beyond those edges or break a sequence, such
    // as eight ASCII bytes followed by two thirds of a character.
    const Case cases[] = {
        {"", true},
        {"plain ascii, long enough for the word-at-a-time path", true},
        {"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true},
        {"中文与😀", true},
        {"\xc0\x80", false},              // overlong NUL
        {"\xc1\xbf", false},              // overlong
        {"\xe0\x9f\xbf", false},          // overlong three-byte
        {"\xf0\x8f\xbf\xbf", false},      // overlong four-byte
        {"\xed\xa0\x80", false},          // lone high surrogate
        {"\xed\xbf\xbf", false},          // lone low surrogate
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},                  // lone continuation
        {"abcdefgh\xe4\xb8", false},      // truncated at the end
        {"\xe4\xb8x", false},
        {"\xff", false},
    };
    for (const Case& c : cases) {
        // Both functions see the same bytes and have to agree: false from one means an
        // EncodingError from the other.
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        if (c.valid)
            EXPECT_NO_THROW(text::require_utf8(c.bytes));
        else
            EXPECT_THROW(text::require_utf8(c.bytes), text::EncodingError);
    }
}

TEST(LineEnds, CrLfAndLoneCrBecomeLf) {
    // A CR LF pair counts once and a lone CR counts as a break of its own, so LF, CR, CR LF after
    // the c become three line feeds.
    EXPECT_EQ(text::normalize_line_ends("a\r\nb\rc\n\r\r\nd\r"), "a\nb\nc\n\n\nd\n");
    EXPECT_EQ(text::normalize_line_ends("no breaks"), "no breaks");
    EXPECT_EQ(text::normalize_line_ends("\r\n\r\n"), "\n\n");
}

// Gives each test its own folder, made before the body and removed with its contents afterwards,
// so files of one test are not seen by the next.
class TextFiles : public testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The random number keeps simultaneous runs from meeting in one folder, save for an
        // unlikely clash.
        dir_ = std::filesystem::temp_directory_path() / ("text_files_" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(std::u8string_view name, std::string_view bytes) {
        // A char8_t name is taken as UTF-8 on each platform, which the Chinese file names need.
        const auto path = dir_ / name;
        // Binary mode stops Windows from changing line ends. The temporary stream is closed at the
        // end of this statement, so the bytes are written out before the caller opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(TextFiles, ReadsBytesUnchanged) {
    // The explicit length keeps the bytes after the zero.
    const std::string bytes("\xef\xbb\xbf\x00\xff\r\n", 7);
    EXPECT_EQ(text::read_file_bytes(write(u8"商店图标.jpg", bytes)), bytes);
    EXPECT_EQ(text::read_file_bytes(write(u8"empty", "")), "");
}

TEST_F(TextFiles, TextKeepsTheByteOrderMarkAndNormalizesLineEnds) {
    const auto path = write(u8"底边栏文本.txt", "\xef\xbb\xbf第一行\r\n第二行\r第三行\n");
    EXPECT_EQ(text::read_text_file(path), "\ufeff第一行\n第二行\n第三行\n");
}

TEST_F(TextFiles, LargeFileIsReadWhole) {
    std::string big(300'000, 'x');
    // A single CR far into the file becomes one LF, so the text read has the same length and
    // differs at this index alone.
    big[123'456] = '\r';
    const auto path = write(u8"big.txt", big);
    EXPECT_EQ(text::read_file_bytes(path), big);
    big[123'456] = '\n';
    EXPECT_EQ(text::read_text_file(path), big);
}

// Sizes around the first read's buffer: a file that fills it exactly must still be read to its end.
TEST_F(TextFiles, FilesAroundTheReadBufferSizeAreReadWhole) {
    for (std::size_t size : {4095u, 4096u, 4097u, 8192u, 8193u}) {
        std::string bytes(size, 'b');
        // A distinct last byte shows whether the end was lost or read twice. The same file name is
        // reused, as opening the stream truncates it.
        bytes.back() = 'e';
        EXPECT_EQ(text::read_file_bytes(write(u8"sized", bytes)), bytes) << size;
    }
}

TEST_F(TextFiles, InvalidUtf8NamesThePath) {
    const auto path = write(u8"坏.txt", "ok\xed\xa0\x80");
    try {
        text::read_text_file(path);
        FAIL() << "no error";
    } catch (const text::EncodingError& e) {
        EXPECT_NE(std::string(e.what()).find("坏.txt"), std::string::npos) << e.what();
    }
}

TEST_F(TextFiles, MissingFileOrFolderNamesThePath) {
    // The second path is the folder itself, which exists but cannot be read as a file.
    for (const auto& path : {dir_ / u8"缺少.jpg", dir_}) {
        try {
            text::read_file_bytes(path);
            FAIL() << "no error for " << path;
        } catch (const std::system_error& e) {
            // The name is compared in UTF-8, whatever encoding the platform uses for paths.
            const std::u8string name = path.u8string();
            EXPECT_NE(std::string(e.what()).find(std::string(name.begin(), name.end())), std::string::npos)
                << e.what();
        }
    }
    EXPECT_THROW(text::read_text_file(dir_ / "none.txt"), std::system_error);
}

}  // namespace
