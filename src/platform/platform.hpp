#pragma once
// What the store server needs of the operating system. Every OS call lives behind this folder's
// headers: posix/ implements them for Linux, windows/ for Windows.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The running executable's path with symbolic links resolved.
std::filesystem::path executable_path();

// The folder above `folder`. A root is its own parent (Windows: a drive's root and a network
// share's root, \\server\share).
std::filesystem::path parent_folder(const std::filesystem::path& folder);

// Whether an entry of that path exists, following links. Returns false for the outcomes that
// count as absent (no entry, a dangling link, a path through a non-folder, an invalid name);
// throws std::filesystem::filesystem_error for any other failure (access denied, ...).
bool entry_exists(const std::filesystem::path& path);

// The name of the entry `name` (UTF-8) of `folder` as the folder holds it. Windows, whose names
// ignore case (and where a short name finds an entry too): the entry's own name, so that an id
// that names a folder by another case is that folder's own id. `name` itself when there is no
// such entry, and always on Linux.
std::string name_as_stored(const std::filesystem::path& folder, const std::string& name);

// Makes the port of the listening socket `socket` (its native handle, not yet bound) this
// program's own: a port that another program listens on still fails to bind. Linux: a restarted
// server may bind while connections of the previous run linger (SO_REUSEADDR). Windows: no other
// program may take the port later (SO_EXCLUSIVEADDRUSE; Windows' own SO_REUSEADDR would let a
// second program take a port in use). Sets `error` on failure.
void claim_listening_port(std::intptr_t socket, std::error_code& error);

// Writes one line to the standard output and flushes it; lost when there is none. Throws
// std::system_error when an output that exists cannot be written (closed, or a pipe whose reader
// has gone).
void print_line(std::string_view line);

// Linux: a standard stream that is closed at start gets a placeholder that fails every write, so
// that no file opened later takes its number and receives what is printed. Windows: nothing.
void keep_standard_streams();

// Tells the seller why the program ends: `text` on the standard error output; on Windows, when
// that reaches no one (a program started by double-click), in a message box titled "Skelvo".
void report_failure(std::string_view text);

// Opens `url` in a new tab of the default browser. Returns false when the opening reports
// failure (Linux: no graphical session or no launcher; Windows: the shell refuses). May throw.
bool open_in_browser(const std::string& url);

// Raises the open-files limit to its hard maximum (best effort).
void raise_open_files_limit();

// How many descriptors (files and sockets together) the process may hold open now; 0 when the
// system sets no such limit (Windows).
std::size_t open_files_limit();

// Fills `out` with bytes from the operating system's cryptographically secure random source.
// Throws std::system_error when the source fails.
void secure_random(void* out, std::size_t size);

// Switches off the logging of the libraries (nothing they log is stored or shown).
void silence_library_logging();

// The broken-down local time (the machine's time zone, daylight saving included) of `time`.
std::tm local_time(std::time_t time);

}  // namespace platform
