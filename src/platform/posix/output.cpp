// The standard output and error output (Linux).
#include "platform/platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace platform {

void print_line(std::string_view line) {
    // A reader that went away must not end the process by a signal: the write then fails with
    // EPIPE, which the caller is told of.
    static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;

    std::string text(line);
    text += '\n';
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    const int error = errno != 0 ? errno : EIO;
    if (!written) ::__fpurge(stdout);  // the line is not left to appear at a later flush
    std::clearerr(stdout);
    if (!written) throw std::system_error(error, std::generic_category(), "cannot print to the standard output");
}

void keep_standard_streams() {
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        // Open read-only: a write to it fails with EBADF, as on the closed stream.
        const int placeholder = ::open("/dev/null", O_RDONLY);
        if (placeholder >= 0 && placeholder != stream) {
            ::dup2(placeholder, stream);
            ::close(placeholder);
        }
    }
}

void report_failure(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform
