// Opening an address in the default browser (Windows: the shell's "open" of the address).
#include "platform/platform.hpp"
#include "platform/windows/common.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace platform {

bool open_in_browser(const std::string& url) {
    const std::optional<std::wstring> wide = windows::utf16_of(url);
    if (!wide || wide->empty()) return false;
    // The shell may hand the address to a COM handler: the thread joins COM once, as the shell
    // asks of its callers.
    static const bool com_ready = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    (void)com_ready;
    // The shell returns a value above 32 when it handed the address to the browser.
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace platform
