#pragma once
// A file opened for appending whose every write goes to the operating system in one call.

#include <filesystem>
#include <string_view>

namespace platform {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `path` for appending, creating it when missing; closes the file held before.
    // Throws std::filesystem::filesystem_error when it cannot be opened.
    void open(const std::filesystem::path& path);
    void close();
#ifdef _WIN32
    bool is_open() const { return handle_ != nullptr; }
#else
    bool is_open() const { return fd_ >= 0; }
#endif

    // Appends `bytes` (one write call unless the system takes only a part). Throws
    // std::filesystem::filesystem_error, naming `path`, when they cannot be written.
    void append(std::string_view bytes, const std::filesystem::path& path);

private:
#ifdef _WIN32
    void* handle_ = nullptr;  // the file's HANDLE
#else
    int fd_ = -1;
#endif
};

}  // namespace platform
