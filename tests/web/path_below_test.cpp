// Request paths resolved below a root folder on the text alone: dot parts, empty parts, both
// separators, ways out of the root, and paths of tens of thousands of parts.
#include "web/path_below.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using web::detail::resolve_below;

namespace {

// An absolute root of this system's form ("/srv/root", "C:\srv\root").
const fs::path root = fs::current_path().root_path() / "srv" / "root";

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(PathBelow, ResolvesDotsEmptyPartsAndBothSeparators) {
    struct Case {
        std::string relative;
        std::optional<std::vector<std::string>> parts;  // below the root; nullopt: outside
    };
    const Case cases[] = {
        {"a/b.js", {{"a", "b.js"}}},
        {"", {{}}},
        {".", {{}}},
        {"a/../b", {{"b"}}},
        {"./a/./b/.", {{"a", "b"}}},
        {"a//b///", {{"a", "b"}}},
        {"a\\b\\c.txt", {{"a", "b", "c.txt"}}},
        {"a/b\\..\\c", {{"a", "c"}}},
        {"a/..", {{}}},
        {"a/.../b", {{"a", "...", "b"}}},  // three dots are a name
        {"..a/b..", {{"..a", "b.."}}},
        {"..", std::nullopt},
        {"a/../..", std::nullopt},
        {"a/b/../../../x", std::nullopt},
        {"../root/x", {{"x"}}},       // out and back in again
        {"../rootx/y", std::nullopt},  // a sibling that begins with the root's name
        {"/etc/passwd", std::nullopt},
        {"\\etc\\passwd", std::nullopt},
        {"//x", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto file = resolve_below(root, c.relative);
        if (!c.parts) {
            EXPECT_FALSE(file) << c.relative << " gave " << (file ? file->string() : "");
            continue;
        }
        fs::path expected = root;
        for (const std::string& part : *c.parts) expected /= part;
        ASSERT_TRUE(file) << c.relative;
        EXPECT_EQ(file->native(), expected.native()) << c.relative;
    }
}

TEST(PathBelow, AnAbsolutePathStartsOverAndCountsOnlyWhenInsideTheRoot) {
    // The spelled-out root (with both separators, as a request decodes them) is the root again.
    const std::string spelled = root.generic_string();
    EXPECT_EQ(resolve_below(root, spelled + "/x/y.js")->native(), (root / "x" / "y.js").native());
    EXPECT_EQ(resolve_below(root, spelled + "/../root/x")->native(), (root / "x").native());
    EXPECT_FALSE(resolve_below(root, spelled + "/.."));
    EXPECT_FALSE(resolve_below(root, spelled + "x/y"));
#ifdef _WIN32
    // Another drive, or a share, leads out whatever follows.
    EXPECT_FALSE(resolve_below(root, "Q:/srv/root/x"));
    EXPECT_FALSE(resolve_below(root, "Q:x"));
    EXPECT_FALSE(resolve_below(root, "\\\\server\\share\\srv\\root\\x"));
#endif
}

TEST(PathBelow, PathsOfThirtyThousandParts) {
    const int n = 30000;
    // Deep: every part kept.
    const auto deep = resolve_below(root, repeat("a/", n) + "store.js");
    ASSERT_TRUE(deep);
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    EXPECT_EQ(deep->string(), root.string() + repeat(separator + "a", n) + separator + "store.js");
    // Each part taken back again.
    EXPECT_EQ(resolve_below(root, repeat("a/../", n) + "store.js")->native(), (root / "store.js").native());
    EXPECT_EQ(resolve_below(root, repeat("./", n) + repeat("/", n) + "store.js")->native(),
              (root / "store.js").native());
    // Down then up past the root.
    EXPECT_FALSE(resolve_below(root, repeat("a/", n) + repeat("../", n + 1) + "x"));
    EXPECT_EQ(resolve_below(root, repeat("a/", n) + repeat("../", n + 1) + "root/x")->native(),
              (root / "x").native());
}

}  // namespace
