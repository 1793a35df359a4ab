// Process limits, the secure random source, the local clock and library logging (Linux).
#include "platform/platform.hpp"

#include <cerrno>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>

namespace platform {

void raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

void claim_listening_port(std::intptr_t socket, std::error_code& error) {
    const int on = 1;
    error.clear();
    if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        error = std::error_code(errno, std::generic_category());
}

void secure_random(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
}

std::tm local_time(std::time_t time) {
    std::tm parts{};
    if (::localtime_r(&time, &parts) == nullptr)
        throw std::system_error(errno, std::generic_category(), "localtime_r");
    return parts;
}

void silence_library_logging() {
    // Asio, Beast, OpenSSL, ICU and md4c log nothing by themselves, and our web layer writes
    // no access log or trace: there is nothing to switch off.
}

}  // namespace platform
