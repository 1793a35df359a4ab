// Reading a file by pieces, alike on every system.
#include "platform/file_io.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;
using platform_test::TempFolder;
using platform_test::touch;

TEST(InputFile, ReadAtGivesWhatLiesBeforeTheEndAndNothingAtOrPastIt) {
    TempFolder temp;
    touch(temp.path() / "file", "abcdef");
    platform::InputFile file(temp.path() / "file");
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        std::string expected;
    } cases[] = {
        {0, 6, "abcdef"},
        {2, 3, "cde"},
        {4, 10, "ef"},  // a piece that runs over the end is cut short
        {6, 4, ""},     // at the end
        {7, 4, ""},     // past it
        {std::uint64_t{1} << 40, 4, ""},
    };
    for (const Case& c : cases) {
        std::string out(c.size, '\0');
        const std::size_t got = file.read_at(c.offset, out.data(), out.size());
        EXPECT_EQ(out.substr(0, got), c.expected) << "at " << c.offset;
    }
}

TEST(InputFile, AFolderCannotBeRead) {
    TempFolder temp;
    // Opening may succeed on one system and not on another; reading may not.
    EXPECT_ANY_THROW({
        platform::InputFile folder(temp.path());
        char byte;
        folder.read_at(0, &byte, 1);
    });
}
