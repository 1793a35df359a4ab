// Opening an address in the default browser (Windows: the shell's "open" of the address).
#include "platform/platform.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace platform {

bool open_in_browser(const std::string& url) {
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), static_cast<int>(url.size()), nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), static_cast<int>(url.size()), wide.data(), units);
    // The shell may hand the address to a COM handler: the thread joins COM once, as the shell
    // asks of its callers.
    static const bool com_ready = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    (void)com_ready;
    // The shell returns a value above 32 when it handed the address to the browser.
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace platform
