// The standard output (Windows). A program started without a console has none: the line is lost.
#include "platform/platform.hpp"
#include "platform/windows/common.hpp"

#include <windows.h>

#include <string>

namespace platform {

void print_line(std::string_view line) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    std::string text(line);
    text += '\n';
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode)) {
        // A console shows UTF-16; the line's UTF-8 is converted for it, a bad byte shown as U+FFFD.
        if (const std::optional<std::wstring> wide = windows::utf16_of(text, 0)) {
            DWORD written = 0;
            ::WriteConsoleW(output, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
        }
        return;
    }
    // A pipe or a file gets the UTF-8 bytes as they are; a failed write loses the line.
    std::string_view rest(text);
    while (!rest.empty()) {
        DWORD written = 0;
        if (!::WriteFile(output, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0) return;
        rest.remove_prefix(written);
    }
}

}  // namespace platform
