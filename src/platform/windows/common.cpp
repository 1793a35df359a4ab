// What the Windows side shares.
#include "platform/windows/common.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace platform::windows {
namespace {

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return upper(x) == upper(y);
           });
}

// Windows reads a device name whatever follows its first dot, and drops trailing blanks before it.
bool is_device_name(std::wstring_view name) {
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 6> plain{L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (std::wstring_view device : plain)
        if (equal_ignoring_case(name, device)) return true;
    if (name.size() != 4) return false;
    const bool port = equal_ignoring_case(name.substr(0, 3), L"COM") || equal_ignoring_case(name.substr(0, 3), L"LPT");
    // COM0 to COM9 and the superscript digits ¹ ² ³ Windows also takes there.
    const wchar_t digit = name[3];
    return port && ((digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3');
}

}  // namespace

bool names_device_or_stream(const std::filesystem::path& path) {
    const std::filesystem::path relative = path.relative_path();
    for (const std::filesystem::path& part : relative)
        if (part.native().find(L':') != std::wstring::npos) return true;
    return !relative.empty() && is_device_name(relative.filename().native());
}

bool means_absent(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME:  // a link that cannot be resolved
        return true;
    default:
        return false;
    }
}

HANDLE open_for_query(const std::filesystem::path& path) {
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<std::wstring> utf16_of(std::string_view text, DWORD flags) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int units = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, wide.data(), units);
    return wide;
}

void throw_file_error(const char* what, const std::filesystem::path& path, DWORD error) {
    throw std::filesystem::filesystem_error(
        what, path, std::error_code(static_cast<int>(error != 0 ? error : ERROR_GEN_FAILURE), std::system_category()));
}

}  // namespace platform::windows
