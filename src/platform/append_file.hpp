#pragma once
// A file opened for appending whose every write goes to the operating system in one call.

#include <exception>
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

// Whether `error`, met opening or writing a file, says that another program has the file open
// and keeps this one out (Windows: a sharing or lock violation, e.g. a spreadsheet that opened
// the file without sharing writes). Always false on Linux, where nothing keeps a file out.
bool held_by_another_program(const std::exception& error);

}  // namespace platform
