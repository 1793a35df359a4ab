#pragma once
// Reading files for the web server: one status query per file, reading by pieces, and handing a
// piece of a file straight to a socket.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace platform {

struct FileStatus {
    enum class Kind { missing, regular, other };
    Kind kind = Kind::missing;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // modification time: nanoseconds since 1970-01-01 UTC
    // Together these name the file itself rather than its path (a file replaced by another of the
    // same name gets new values).
    std::uint64_t device_id = 0;
    std::uint64_t file_id = 0;
};

// The status of the entry at `path`, following links. `missing` covers the outcomes that count as
// absent (no entry, a dangling link, a path through a non-folder, an invalid name; on Windows also
// a name that the system would read as another's, with a trailing dot or space); any other
// failure (access denied, ...) throws std::filesystem::filesystem_error.
FileStatus file_status(const std::filesystem::path& path);

// A file opened for reading. Throws std::filesystem::filesystem_error when it cannot be opened.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to `size` bytes at `offset`; returns the number read (0 at or past the end). A
    // regular file gives fewer than `size` bytes only when the read reached its end.
    // Throws std::system_error on failure.
    std::size_t read_at(std::uint64_t offset, char* out, std::size_t size);

private:
#ifdef _WIN32
    void* handle_ = nullptr;  // the file's HANDLE
#else
    friend std::size_t send_file_piece(std::intptr_t, InputFile&, std::uint64_t, std::size_t,
                                       std::error_code&);
    int fd_ = -1;
#endif
};

// Linux only: Windows has no call that sends a file on a non-blocking socket by itself, so the web
// layer reads the file in pieces there and writes them as it writes any other body.
#ifndef _WIN32
// Sends up to `size` bytes of `file` from `offset` on the non-blocking stream socket `socket`
// (its native handle), without copying them through the process. Returns the number of bytes
// sent; 0 with `error` empty means the file ended early. When the socket cannot take more now,
// returns 0 with `error` set to std::errc::operation_would_block. A peer that has gone gives an
// error, never a signal (the first call makes the process ignore SIGPIPE).
std::size_t send_file_piece(std::intptr_t socket, InputFile& file, std::uint64_t offset, std::size_t size,
                            std::error_code& error);
#endif

}  // namespace platform
