// Reading files for the web server (Windows).
#include "platform/file_io.hpp"
#include "platform/windows/common.hpp"

#include <algorithm>

namespace platform {

namespace {

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
constexpr std::int64_t filetime_of_1970 = 116444736000000000;

// Whether a part of the path ends in a dot or a space (the parts "." and ".." aside): Windows
// drops those when it opens the path, so such a name would reach another entry ("a.js." the
// file "a.js") under a name that entry does not have.
bool names_trimmed_part(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find_first_of(L"\\/", begin);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring_view part = std::wstring_view(text).substr(begin, end - begin);
        if (!part.empty() && part != L"." && part != L".." && (part.back() == L'.' || part.back() == L' '))
            return true;
        begin = end + 1;
    }
    return false;
}

std::int64_t nanoseconds_since_1970(const FILETIME& time) {
    const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    return (ticks - filetime_of_1970) * 100;
}

}  // namespace

FileStatus file_status(const std::filesystem::path& path) {
    if (windows::names_device_or_stream(path) || names_trimmed_part(path)) return {};
    const HANDLE handle = windows::open_for_query(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (windows::means_absent(error)) return {};
        windows::throw_file_error("cannot read the status", path, error);
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    const DWORD error = ::GetLastError();
    const bool on_disk = ::GetFileType(handle) == FILE_TYPE_DISK;
    ::CloseHandle(handle);
    if (!known) windows::throw_file_error("cannot read the status", path, error);

    FileStatus status;
    status.kind = on_disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? FileStatus::Kind::regular
                                                                                   : FileStatus::Kind::other;
    status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    status.modified_ns = nanoseconds_since_1970(info.ftLastWriteTime);
    status.device_id = info.dwVolumeSerialNumber;
    status.file_id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return status;
}

InputFile::InputFile(const std::filesystem::path& path) {
    if (windows::names_device_or_stream(path) || names_trimmed_part(path))
        windows::throw_file_error("cannot open", path, ERROR_FILE_NOT_FOUND);
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) windows::throw_file_error("cannot open", path, ::GetLastError());
    handle_ = handle;
}

InputFile::~InputFile() { ::CloseHandle(handle_); }

std::size_t InputFile::read_at(std::uint64_t offset, char* out, std::size_t size) {
    // A regular file gives all that is asked up to its end; a read of a folder fails.
    std::size_t total = 0;
    while (total < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + total);
        at.OffsetHigh = static_cast<DWORD>((offset + total) >> 32);
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle_, out + total, piece, &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            throw std::system_error(static_cast<int>(error), std::system_category(), "read");
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

}  // namespace platform
