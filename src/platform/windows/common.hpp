#pragma once
// What the Windows side shares: opening a path only to ask about it, the failures that mean
// "nothing there", the names that Windows reads as something other than a file, and UTF-8 text
// as the UTF-16 of the system's calls.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::windows {

// Whether the path's last part names a device (NUL, CON, COM1, LPT1, ... with or without an
// extension) or any part names an alternate data stream ("name:stream", "name::$DATA"). Such a
// path is never opened: Windows would open the device or the stream instead of a file.
bool names_device_or_stream(const std::filesystem::path& path);

// Whether a failure of opening a path means that no entry is there (no entry, a dangling link,
// a path through a non-folder, an invalid name).
bool means_absent(DWORD error);

// Opens the entry (a folder too) only to read its attributes, following links; sharing
// everything, so it never stands in the way of another program. INVALID_HANDLE_VALUE on failure.
HANDLE open_for_query(const std::filesystem::path& path);

// `text` as UTF-16. With the default `flags`, nullopt when it is not valid UTF-8; with 0, invalid
// bytes become U+FFFD.
std::optional<std::wstring> utf16_of(std::string_view text, DWORD flags = MB_ERR_INVALID_CHARS);

// Whether a failure of testing for an entry counts as "nothing there": the failures of
// means_absent, and a drive that is not ready (a card reader without a card).
bool counts_as_absent(DWORD error);

// The path that a `\\?\` path stands for: `\\?\C:\a` is C:\a and `\\?\UNC\server\share\a` is
// \\server\share\a. Any other path is returned as it is.
std::filesystem::path plain_path(const std::filesystem::path& path);

// The running program's file name as the system loaded it, asked first with a buffer of
// `first_size` characters and again with a larger one while the name is cut short.
std::wstring module_file_name(DWORD first_size);

// Whether a standard stream's handle reaches someone: a console, a pipe or a file. No handle
// (a program started by double-click) and the NUL device reach no one.
bool reaches_someone(HANDLE stream);

[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path, DWORD error);

}  // namespace platform::windows
