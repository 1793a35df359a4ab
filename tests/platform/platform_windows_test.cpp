// The Windows side of platform/ (platform_posix_test.cpp holds the Linux counterparts).
#ifdef _WIN32

#include "platform/append_file.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"
#include "platform/windows/common.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform_test::read_file;
using platform_test::TempFolder;
using platform_test::touch;

// Device names and alternate data streams name no file of the folder: they are absent, and the
// device or stream is never opened.
TEST(EntryExists, DevicesAndStreamsAreAbsent) {
    TempFolder temp;
    const fs::path& dir = temp.path();
    touch(dir / "file");
    for (const char* name : {"NUL", "con.txt", "COM1", "lpt1.js", "CONIN$", "conout$.txt", "file::$DATA", "file:stream"})
        EXPECT_FALSE(platform::entry_exists(dir / name)) << name;
    EXPECT_FALSE(platform::entry_exists(dir / u8"COM\u00B9"));  // superscript one
    EXPECT_FALSE(platform::entry_exists(dir / u8"lpt\u00B3.txt"));
}

TEST(FileStatus, DevicesAndStreamsAreMissing) {
    TempFolder temp;
    touch(temp.path() / "file", "abc");
    EXPECT_EQ(platform::file_status(temp.path() / "file").kind, platform::FileStatus::Kind::regular);
    EXPECT_EQ(platform::file_status(temp.path() / "file").size, 3u);
    EXPECT_EQ(platform::file_status(temp.path()).kind, platform::FileStatus::Kind::other);
    for (const char* name : {"NUL", "nul.txt", "CON", "Com1.log", "LPT1", "AUX.", "nul .js", "file::$DATA", "file:s"})
        EXPECT_EQ(platform::file_status(temp.path() / name).kind, platform::FileStatus::Kind::missing) << name;
    for (const char* name : {"NUL", "CON", "COM1", "file::$DATA"})
        EXPECT_THROW(platform::InputFile(temp.path() / name), fs::filesystem_error) << name;
}

TEST(ExecutablePath, IsTheRunningProgram) {
    const fs::path path = platform::executable_path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.extension(), ".exe");
    EXPECT_TRUE(fs::exists(path));
}

// A module name longer than the first buffer comes back whole, not cut short.
TEST(ExecutablePath, ModuleNameLongerThanTheFirstBufferIsWhole) {
    const std::wstring whole = platform::windows::module_file_name(MAX_PATH);
    ASSERT_GT(whole.size(), 4u);
    EXPECT_EQ(platform::windows::module_file_name(1), whole);
    EXPECT_EQ(platform::windows::module_file_name(static_cast<DWORD>(whole.size())), whole);  // no room for the end
}

TEST(PlainPath, LongAndUncFormsStandForTheirPaths) {
    const struct {
        const wchar_t* given;
        const wchar_t* plain;
    } cases[] = {
        {L"\\\\?\\C:\\商店\\app\\store-server.exe", L"C:\\商店\\app\\store-server.exe"},
        {L"\\\\?\\d:\\", L"d:\\"},
        {L"\\\\?\\UNC\\server\\share\\app", L"\\\\server\\share\\app"},
        {L"\\\\?\\Volume{0b1c}\\app", L"\\\\?\\Volume{0b1c}\\app"},  // no plain form
        {L"C:\\app", L"C:\\app"},
        {L"\\\\server\\share", L"\\\\server\\share"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::windows::plain_path(c.given).native(), c.plain) << fs::path(c.given);
}

// The search for the program folder climbs to a root and stays there: a drive's root and a
// share's root are their own parents.
TEST(ParentFolder, RootsAreTheirOwnParents) {
    const struct {
        const wchar_t* folder;
        const wchar_t* parent;
    } cases[] = {
        {L"C:\\商店\\app", L"C:\\商店"},
        {L"C:\\商店", L"C:\\"},
        {L"C:\\", L"C:\\"},
        {L"\\\\server\\share\\app", L"\\\\server\\share"},
        {L"\\\\server\\share", L"\\\\server\\share"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\"},
        {L"\\\\?\\C:\\商店\\app", L"C:\\商店"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\server\\share"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::parent_folder(c.folder).native(), c.parent) << fs::path(c.folder);
}

TEST(EntryExists, LongFormPathsAndNotReadyDrives) {
    TempFolder temp;
    touch(temp.path() / "is_static_dir");
    const fs::path long_form = L"\\\\?\\" + fs::absolute(temp.path()).native();
    EXPECT_TRUE(platform::entry_exists(long_form / "is_static_dir"));  // the ":" of "\\?\C:" is no stream
    EXPECT_FALSE(platform::entry_exists(long_form / "none"));
    EXPECT_FALSE(platform::entry_exists(long_form / "NUL"));
    // A card reader without a card: absent for the search, which goes on to the parent.
    EXPECT_TRUE(platform::windows::counts_as_absent(ERROR_NOT_READY));
    EXPECT_TRUE(platform::windows::counts_as_absent(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(platform::windows::counts_as_absent(ERROR_ACCESS_DENIED));
}

// A failure report reaches the standard error output when there is one; the message box is kept
// for a program that has none (and for the NUL device, which reaches no one).
TEST(ReportFailure, GoesToTheErrorOutputWhenItReachesSomeone) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    TempFolder temp;
    touch(temp.path() / "file");
    const HANDLE file = ::CreateFileW((temp.path() / "file").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_TRUE(platform::windows::reaches_someone(write_end));
    EXPECT_TRUE(platform::windows::reaches_someone(file));
    EXPECT_FALSE(platform::windows::reaches_someone(null_device));
    EXPECT_FALSE(platform::windows::reaches_someone(nullptr));
    EXPECT_FALSE(platform::windows::reaches_someone(INVALID_HANDLE_VALUE));
    ::CloseHandle(file);
    ::CloseHandle(null_device);

    const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
    ::SetStdHandle(STD_ERROR_HANDLE, write_end);
    platform::report_failure("商城没有启动。\n详细信息：x");
    ::SetStdHandle(STD_ERROR_HANDLE, saved);
    char buffer[128] = {};
    DWORD got = 0;
    ::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr);
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
    EXPECT_EQ(std::string(buffer, got), "商城没有启动。\n详细信息：x\n");
}

// The seller may open, and even delete, today's log while the server appends to it.
TEST(AppendFile, SharesTheFileWithOtherPrograms) {
    TempFolder temp;
    const fs::path log = temp.path() / u8"日志.txt";
    platform::AppendFile file;
    file.open(log);
    file.append("one\r\n", log);
    EXPECT_EQ(read_file(log), "one\r\n");  // each record is at the system at once
    file.append("two\r\n", log);
    EXPECT_EQ(read_file(log), "one\r\ntwo\r\n");
    const HANDLE editor = ::CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(editor, INVALID_HANDLE_VALUE);
    ::CloseHandle(editor);
    file.close();
    file.open(log);  // opened again: appends after what is there
    file.append("three\r\n", log);
    file.close();
    EXPECT_EQ(read_file(log), "one\r\ntwo\r\nthree\r\n");
}

// The seller deletes today's log while the server holds it open: the server goes on writing, and
// the next opening starts a new file.
TEST(AppendFile, TheOpenLogMayBeDeleted) {
    TempFolder temp;
    const fs::path log = temp.path() / u8"日志.txt";
    platform::AppendFile file;
    file.open(log);
    file.append("one\r\n", log);
    EXPECT_TRUE(::DeleteFileW(log.c_str())) << ::GetLastError();
    EXPECT_NO_THROW(file.append("two\r\n", log));
    file.close();
    EXPECT_FALSE(fs::exists(log));
    file.open(log);
    file.append("three\r\n", log);
    file.close();
    EXPECT_EQ(read_file(log), "three\r\n");
}

TEST(PrintLine, WritesUtf8AndFailsOnAClosedReaderButNotWithoutOutput) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    platform::print_line("请访问:");
    char buffer[64] = {};
    DWORD got = 0;
    ::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr);
    ::CloseHandle(read_end);  // nobody reads any more: printing fails, the start-up ends with it
    EXPECT_THROW(platform::print_line("lost"), std::system_error);
    ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);  // no standard output at all, as without a console
    EXPECT_NO_THROW(platform::print_line("lost in silence"));
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
    ::CloseHandle(write_end);
    EXPECT_EQ(std::string(buffer, got), "请访问:\n");
}

// A port that another program listens on cannot be taken, whatever that program asked for.
TEST(ClaimListeningPort, APortInUseStaysItsOwners) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    auto listening_socket = [](bool claim, u_short port, int& bind_result) {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (claim) {
            std::error_code error;
            platform::claim_listening_port(static_cast<std::intptr_t>(s), error);
            EXPECT_FALSE(error) << error.message();
        } else {
            const BOOL on = TRUE;  // the other program asks to share the port
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bind_result = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (bind_result == 0) ::listen(s, 4);
        return s;
    };
    int result = 0;
    SOCKET first = listening_socket(true, 0, result);
    ASSERT_EQ(result, 0);
    sockaddr_in bound{};
    int size = sizeof bound;
    ::getsockname(first, reinterpret_cast<sockaddr*>(&bound), &size);
    const u_short port = ntohs(bound.sin_port);
    SOCKET second = listening_socket(false, port, result);
    EXPECT_NE(result, 0) << "a second program took a claimed port";
    SOCKET third = listening_socket(true, port, result);
    EXPECT_NE(result, 0);
    for (SOCKET s : {first, second, third}) ::closesocket(s);
    ::WSACleanup();
}

#endif  // _WIN32
