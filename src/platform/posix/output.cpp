// The standard output (Linux).
#include "platform/platform.hpp"

#include <csignal>
#include <cstdio>
#include <string>

namespace platform {

void print_line(std::string_view line) {
    // A reader that went away must not end the process: the write then fails with EPIPE, and
    // the line is lost like one printed without a console.
    static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;

    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
}

}  // namespace platform
