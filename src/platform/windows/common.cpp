// What the Windows side shares.
#include "platform/windows/common.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace platform::windows {
namespace {

// Screens path names, sorts the error codes of failed calls and converts paths and text for the
// Windows calls. names_device_or_stream looks only at the text of a path, so it can run before
// anything is opened. After a failed open_for_query, the GetLastError value goes to means_absent
// or counts_as_absent, and what they do not accept can be thrown with throw_file_error.
wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// The sizes are compared first because std::equal would otherwise read past the end of a shorter
// `b`. Only ASCII letters are folded, which is enough for the device names.
bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return upper(x) == upper(y);
           });
}

// Windows reads a device name whatever follows its first dot, and drops trailing blanks before it.
bool is_device_name(std::wstring_view name) {
    // "nul .tar.gz" is cut to "nul " here and to "nul" by the next step; without a dot the whole
    // name stays.
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 6> plain{L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (std::wstring_view device : plain)
        if (equal_ignoring_case(name, device)) return true;
    if (name.size() != 4) return false;
    // The length of exactly 4 makes name[3] valid and settles near misses: "lpt1" is a device,
    // "COM" and "COM10" are not.
    const bool port = equal_ignoring_case(name.substr(0, 3), L"COM") || equal_ignoring_case(name.substr(0, 3), L"LPT");
    // COM0 to COM9 and the superscript digits ¹ ² ³ Windows also takes there.
    const wchar_t digit = name[3];
    return port && ((digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3');
}

}  // namespace

bool names_device_or_stream(const std::filesystem::path& path) {
    // Leaving out the root keeps the colon of a drive from counting as a stream: C:\a.txt passes,
    // C:\a.txt:s does not.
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
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. The caller closes the
    // returned handle.
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The drive that is not ready stays out of means_absent, so file_status throws for it while
// entry_exists answers false.
bool counts_as_absent(DWORD error) { return means_absent(error) || error == ERROR_NOT_READY; }

std::filesystem::path plain_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // The eight characters of the prefix are replaced by the two backslashes that begin a share
    // path.
    if (text.starts_with(L"\\\\?\\UNC\\")) return std::filesystem::path(L"\\\\" + text.substr(8));
    // Only a drive letter and a colon have a plain form (not \\?\Volume{...}).
    if (text.starts_with(L"\\\\?\\") && text.size() >= 6 && text[5] == L':' &&
        ((text[4] >= L'A' && text[4] <= L'Z') || (text[4] >= L'a' && text[4] <= L'z')))
        return std::filesystem::path(text.substr(4));
    return path;
}

std::wstring module_file_name(DWORD first_size) {
    // At least one character, since doubling an empty buffer would never enlarge it.
    std::wstring name(std::max<DWORD>(first_size, 1), L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) throw_file_error("cannot find the program file", {}, ::GetLastError());
        // A result equal to the buffer size means the name was cut: 260 from a buffer of 260 leads
        // to a retry with 520.
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(name.size() * 2);  // cut short: a long path
    }
}

bool reaches_someone(HANDLE stream) {
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
    switch (::GetFileType(stream)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
        return true;
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        return ::GetConsoleMode(stream, &mode) != 0;  // a console, not the NUL device
    }
    default:
        return false;
    }
}

std::optional<std::wstring> utf16_of(std::string_view text, DWORD flags) {
    // MultiByteToWideChar rejects a length of 0, so without this line empty text would look
    // invalid.
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    // This first call only counts, as the number of units differs from the number of bytes: "é" is
    // 2 bytes but 1 unit.
    const int units = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, wide.data(), units);
    return wide;
}

void throw_file_error(const char* what, const std::filesystem::path& path, DWORD error) {
    // Code 0 would read as success in the exception, so a general failure takes its place.
    throw std::filesystem::filesystem_error(
        what, path, std::error_code(static_cast<int>(error != 0 ? error : ERROR_GEN_FAILURE), std::system_category()));
}

}  // namespace platform::windows
