// The public JSON parsing cases: y_ must parse, n_ must be refused, i_ may go either way.

#include "support/data_folder.hpp"
#include "text/json.hpp"
#include "text/strings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

// This reader takes NaN, Infinity and -Infinity as numbers.
const std::set<std::string> accepted_extensions = {
    "n_number_NaN.json", "n_number_infinity.json", "n_number_minus_infinity.json"};

TEST(JsonTestSuite, ParsingCases) {
    const fs::path dir = fs::path(SHARED_DIR) / "json-test-suite" / "test_parsing";
    // The folder is tested before the loop, since constructing a directory_iterator on a missing
    // folder throws.
    SKIP_WITHOUT_DATA_FOLDER(fs::is_directory(dir), dir);
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string bytes = text::read_file_bytes(entry.path());
        // Only JsonError counts as a refusal. Any other exception leaves the test body and fails
        // the test, even for an i_ file.
        auto parses = [&](auto reader) {
            try {
                reader(bytes);
                return true;
            } catch (const text::JsonError&) {
                return false;
            }
        };
        // Both entry points get the same raw bytes, so a y_ file has to pass without encoding
        // detection as well.
        const bool from_bytes = parses([](std::string_view b) { return text::read_json_bytes(b); });
        const bool from_text = parses([](std::string_view b) { return text::read_json(b); });
        ++cases;
        // Files starting with i_, and the accepted extensions, match neither branch: they are
        // read, but their outcome is not checked.
        if (name.starts_with("y_")) {
            EXPECT_TRUE(from_bytes) << name;
            EXPECT_TRUE(from_text) << name;
        } else if (name.starts_with("n_") && !accepted_extensions.contains(name)) {
            EXPECT_FALSE(from_bytes) << name;
            EXPECT_FALSE(from_text) << name;
        }
    }
    // Without this, an empty folder would pass with nothing tested.
    EXPECT_GT(cases, 0);
}

}  // namespace
