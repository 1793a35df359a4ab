// Appending to files (Linux).
#include "platform/append_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

// Appends bytes to a file through one descriptor kept in fd_, where a negative value means none is
// open. A successful open() has to come before append(), and close() can be repeated because it
// resets fd_. Failures surface as filesystem_error with the path and errno.
[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

}  // namespace

void AppendFile::open(const std::filesystem::path& path) {
    // The earlier descriptor goes first, so it is not leaked when the object is opened again.
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw_file_error("cannot open for appending", path, errno);
}

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void AppendFile::append(std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_file_error("cannot write", path, errno);
        }
        // write may take only a part: if 4 of 10 bytes went out, the loop goes on with the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool held_by_another_program(const std::exception&) { return false; }

}  // namespace platform
