// File-system questions the start-up asks of the operating system (Windows).
#include "platform/platform.hpp"
#include "platform/windows/common.hpp"

#include <string>

namespace platform {

std::filesystem::path executable_path() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) windows::throw_file_error("cannot find the program file", {}, ::GetLastError());
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);  // cut short: a long path
    }
}

bool entry_exists(const std::filesystem::path& path) {
    if (windows::names_device_or_stream(path)) return false;
    const HANDLE handle = windows::open_for_query(path);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return true;
    }
    const DWORD error = ::GetLastError();
    if (windows::means_absent(error)) return false;
    windows::throw_file_error("cannot test for an entry", path, error);
}

}  // namespace platform
