// Appending to files (Windows).
#include "platform/append_file.hpp"
#include "platform/windows/common.hpp"

#include <algorithm>
#include <system_error>

namespace platform {

// Appends bytes through one handle kept in handle_, where nullptr means that no file is open. A
// successful open() has to come before append(), and failures of both carry the Windows error code
// in the system category, which is what held_by_another_program examines.
void AppendFile::open(const std::filesystem::path& path) {
    close();
    // Others may read, write and delete meanwhile: the seller can open today's log in an editor.
    const HANDLE handle = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null. The handle is stored only
    // after this test, so close() never receives that value.
    if (handle == INVALID_HANDLE_VALUE) windows::throw_file_error("cannot open for appending", path, ::GetLastError());
    handle_ = handle;
}

void AppendFile::close() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
}

void AppendFile::append(std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so larger input goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_, bytes.data(), piece, &written, nullptr))
            windows::throw_file_error("cannot write", path, ::GetLastError());
        bytes.remove_prefix(written);
    }
}

bool held_by_another_program(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    // The same number means something else in another category, so only system codes are compared
    // below.
    if (system == nullptr || system->code().category() != std::system_category()) return false;
    const int code = system->code().value();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

}  // namespace platform
