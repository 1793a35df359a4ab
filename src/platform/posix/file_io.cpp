// Reading files for the web server (Linux).
#include "platform/file_io.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Tells what a path leads to and delivers a file's bytes, either into a buffer or straight to a
// socket. An InputFile owns one descriptor from construction to destruction. Both ways of reading
// take an explicit offset and leave the descriptor's own position alone, and both may return fewer
// bytes than asked, so a caller continues from the offset plus the returned count.
FileStatus file_status(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            // A path that leads to nothing is an answer and gives a default FileStatus; other
            // failures, such as EACCES, throw.
            return {};
        default:
            throw std::filesystem::filesystem_error("cannot read the status", path,
                                                    std::error_code(errno, std::generic_category()));
        }
    }
    FileStatus status;
    status.kind = S_ISREG(info.st_mode) ? FileStatus::Kind::regular : FileStatus::Kind::other;
    status.size = static_cast<std::uint64_t>(info.st_size);
    // The cast comes before the multiplication so that it runs in 64 bits: 2 s and 5 ns become
    // 2000000005.
    status.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    status.device_id = static_cast<std::uint64_t>(info.st_dev);
    status.file_id = static_cast<std::uint64_t>(info.st_ino);
    return status;
}

InputFile::InputFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0)
        throw std::filesystem::filesystem_error("cannot open", path,
                                                std::error_code(errno, std::generic_category()));
}

InputFile::~InputFile() { ::close(fd_); }

std::size_t InputFile::read_at(std::uint64_t offset, char* out, std::size_t size) {
    for (;;) {
        ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
        // For a nonzero size, 0 means that the offset is at or past the end of the file.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

std::size_t send_file_piece(std::intptr_t socket, InputFile& file, std::uint64_t offset, std::size_t size,
                            std::error_code& error) {
    // sendfile has no MSG_NOSIGNAL: a peer that has gone must give EPIPE, not end the process.
    static const bool broken_pipe_ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)broken_pipe_ignored;
    error.clear();
    off_t position = static_cast<off_t>(offset);
    for (;;) {
        ssize_t sent = ::sendfile(static_cast<int>(socket), file.fd_, &position, size);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (errno == EINTR) continue;
        // A full buffer on a non-blocking socket gets its own portable code, so the caller can
        // tell "try again later" from a lost connection. A return of 0 is therefore ambiguous
        // until `error` is looked at.
        error = (errno == EAGAIN || errno == EWOULDBLOCK) ? std::make_error_code(std::errc::operation_would_block)
                                                           : std::error_code(errno, std::generic_category());
        return 0;
    }
}

}  // namespace platform
