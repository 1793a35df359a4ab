// The listening port, the secure random source, the local clock and library logging (Windows).
#include "platform/platform.hpp"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform {

void claim_listening_port(std::intptr_t socket, std::error_code& error) {
    const BOOL on = TRUE;
    error.clear();
    if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        error = std::error_code(::WSAGetLastError(), std::system_category());
}

void raise_open_files_limit() {
    // Windows sets no such limit on sockets and files.
}

std::size_t open_files_limit() {
    return 0;
}

void secure_random(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status))
            throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
        bytes += piece;
        size -= piece;
    }
}

std::tm local_time(std::time_t time) {
    std::tm parts{};
    if (const errno_t error = ::localtime_s(&parts, &time); error != 0)
        throw std::system_error(error, std::generic_category(), "localtime_s");
    return parts;
}

void silence_library_logging() {
    // Asio, Beast and md4c log nothing by themselves, and our web layer writes no access log or
    // trace: there is nothing to switch off.
}

}  // namespace platform
