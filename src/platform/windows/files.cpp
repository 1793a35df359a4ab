// File-system questions the start-up asks of the operating system (Windows).
#include "platform/platform.hpp"
#include "platform/windows/common.hpp"

#include <string>

namespace platform {
namespace {

// The length of a network share's root at the start of `text` (\\server\share, with a separator
// after it if there is one), or 0 when `text` does not begin with one.
std::size_t share_root_length(const std::wstring& text) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (text.size() < 3 || !separator(text[0]) || !separator(text[1]) || separator(text[2])) return 0;
    std::size_t end_of_server = 2;
    while (end_of_server < text.size() && !separator(text[end_of_server])) ++end_of_server;
    if (end_of_server == text.size()) return text.size();  // \\server alone
    std::size_t end_of_share = end_of_server + 1;
    while (end_of_share < text.size() && !separator(text[end_of_share])) ++end_of_share;
    return end_of_share < text.size() ? end_of_share + 1 : end_of_share;
}

}  // namespace

std::filesystem::path executable_path() {
    const std::wstring module = windows::module_file_name(MAX_PATH);
    // The file itself, links resolved: the system's final name of the opened module file.
    const HANDLE file = ::CreateFileW(module.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return windows::plain_path(module);
    std::wstring final_name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file, final_name.data(), static_cast<DWORD>(final_name.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            final_name = module;  // no DOS name for it: the name it was started by
            break;
        }
        const bool fits = length < final_name.size();
        final_name.resize(length);  // when cut short, `length` is the size needed
        if (fits) break;
    }
    ::CloseHandle(file);
    return windows::plain_path(final_name);
}

std::filesystem::path parent_folder(const std::filesystem::path& folder) {
    const std::filesystem::path plain = windows::plain_path(folder);
    if (share_root_length(plain.native()) == plain.native().size()) return plain;
    return plain.parent_path();  // a drive's root is its own parent
}

std::string name_as_stored(const std::filesystem::path& folder, const std::string& name) {
    const std::optional<std::wstring> wide = windows::utf16_of(name);
    if (!wide || wide->empty() || wide->find_first_of(L"*?\\/:<>\"|") != std::wstring::npos) return name;
    const std::filesystem::path path = folder / *wide;
    if (windows::names_device_or_stream(windows::plain_path(path))) return name;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return name;
    ::FindClose(search);
    const std::u8string stored = std::filesystem::path(found.cFileName).u8string();
    return std::string(stored.begin(), stored.end());
}

bool entry_exists(const std::filesystem::path& path) {
    if (windows::names_device_or_stream(windows::plain_path(path))) return false;
    const HANDLE handle = windows::open_for_query(path);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return true;
    }
    const DWORD error = ::GetLastError();
    if (windows::counts_as_absent(error)) return false;
    windows::throw_file_error("cannot test for an entry", path, error);
}

}  // namespace platform
