// The standard output and error output (Windows). A program started without a console has
// neither: a printed line is lost, and a failure report is shown in a message box instead.
#include "platform/platform.hpp"
#include "platform/windows/common.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace platform {
namespace {

// Writes `line` and a line feed to `output`; false when that fails.
bool write_line(HANDLE output, std::string_view line) {
    std::string text(line);
    text += '\n';
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode)) {
        // A console shows UTF-16; the line's UTF-8 is converted for it, a bad byte shown as U+FFFD.
        if (const std::optional<std::wstring> wide = windows::utf16_of(text, 0)) {
            DWORD written = 0;
            ::WriteConsoleW(output, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
        }
        return true;
    }
    // A pipe or a file gets the UTF-8 bytes as they are.
    std::string_view rest(text);
    while (!rest.empty()) {
        DWORD written = 0;
        if (!::WriteFile(output, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0)
            return false;
        rest.remove_prefix(written);
    }
    return true;
}

}  // namespace

void print_line(std::string_view line) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    if (!write_line(output, line))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot print to the standard output");
}

void keep_standard_streams() {
    // A closed standard handle is null here, and no file opened later takes its place.
}

void report_failure(std::string_view text) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (windows::reaches_someone(error) && write_line(error, text)) return;
    const std::optional<std::wstring> wide = windows::utf16_of(text, 0);
    ::MessageBoxW(nullptr, wide ? wide->c_str() : L"", L"Skelvo", MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace platform
