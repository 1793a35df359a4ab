// What every system answers alike about whether an entry exists (each system's own cases are in
// platform_posix_test.cpp and platform_windows_test.cpp).
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;
using platform_test::TempFolder;
using platform_test::touch;

TEST(EntryExists, TellsPresentFromAbsent) {
    TempFolder temp;
    const fs::path& dir = temp.path();
    touch(dir / "file");
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        bool exists;
    } cases[] = {
        {dir / "file", true},
        {dir / "folder", true},
        {dir / "missing", false},
        {dir / "file" / "below", false},       // through a non-folder
        {dir / std::string(300, 'x'), false},  // a name longer than the system allows
    };
    for (const Case& c : cases) EXPECT_EQ(platform::entry_exists(c.path), c.exists) << c.path.string();
}
