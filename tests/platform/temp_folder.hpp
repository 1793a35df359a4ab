#pragma once
// A fresh folder for a platform test, and small file helpers.

#include "platform/platform.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace platform_test {

// A fresh folder below the system's temporary folder, removed at the end of the test.
class TempFolder {
public:
    TempFolder() {
        unsigned char bytes[8];
        platform::secure_random(bytes, sizeof bytes);
        std::string name = "platform-test-";
        for (unsigned char b : bytes) name += static_cast<char>('a' + b % 26);
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directory(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void touch(const std::filesystem::path& path, const std::string& content = {}) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace platform_test
