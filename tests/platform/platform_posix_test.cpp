// The Linux side of platform/ (platform_windows_test.cpp holds the Windows counterparts).
#ifndef _WIN32

#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform_test::read_file;
using platform_test::TempFolder;
using platform_test::touch;

namespace {

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(EntryExists, FollowsLinks) {
    TempFolder temp;
    const fs::path& dir = temp.path();
    touch(dir / "file");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_symlink(dir / "loop_a", dir / "loop_b");
    fs::create_symlink(dir / "loop_b", dir / "loop_a");

    struct Case {
        fs::path path;
        bool exists;
    } cases[] = {
        {dir / "link", true},
        {dir / "dangling", false},
        {dir / "loop_a", false},  // a link that cannot be resolved
    };
    for (const Case& c : cases) EXPECT_EQ(platform::entry_exists(c.path), c.exists) << c.path;
}

TEST(EntryExists, ThrowsWhenTheTestItselfFails) {
    TempFolder temp;
    fs::create_directory(temp.path() / "closed");
    fs::permissions(temp.path() / "closed", fs::perms::none);
    auto throws = [&] {
        try {
            platform::entry_exists(temp.path() / "closed" / "x");
            return false;
        } catch (const fs::filesystem_error&) {
            return true;
        }
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(throws());
        return;
    }
    // Access checks do not apply to root: ask as an ordinary user in a child process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && throws();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ExecutablePath, IsTheRunningProgramResolved) {
    fs::path path = platform::executable_path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

// A line that cannot be printed is an error the start-up ends with, never a signal that ends the
// process or a line lost in silence.
TEST(PrintLine, WritesALineAndFailsOnAClosedReader) {
    int saved = ::dup(STDOUT_FILENO);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::fflush(stdout);
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    platform::print_line("请访问:");
    char buffer[64] = {};
    ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);

    ::close(pipe_ends[0]);  // nobody reads any more
    EXPECT_THROW(platform::print_line("lost"), std::system_error);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(pipe_ends[1]);
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "请访问:\n");
}

TEST(OpenInBrowser, NeedsAGraphicalSessionAndALauncher) {
    TempFolder temp;
    fs::path record = temp.path() / "opened.txt";
    fs::create_directory(temp.path() / "bin");
    fs::path launcher = temp.path() / "bin" / "xdg-open";
    touch(launcher, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record.string() + "'\n");
    fs::permissions(launcher, fs::perms::owner_all);
    std::string url = "http://localhost:8080/a b?x=1&y='2'";

    {
        EnvVar display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
        EnvVar path("PATH", (temp.path() / "bin").c_str());
        EXPECT_FALSE(platform::open_in_browser(url));
    }
    {
        EnvVar display("DISPLAY", ":0"), wayland("WAYLAND_DISPLAY", nullptr);
        EnvVar path("PATH", (temp.path() / "nothing").c_str());
        EXPECT_FALSE(platform::open_in_browser(url));
    }
    {
        EnvVar display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", "wayland-0");
        EnvVar path("PATH", ("/nonexistent::" + (temp.path() / "bin").string()).c_str());
        EXPECT_TRUE(platform::open_in_browser(url));
    }
    // The launcher runs on its own; wait for it to leave its record.
    std::string opened;
    for (int i = 0; i < 200 && (opened = read_file(record)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(opened, "1|" + url);
}

TEST(RaiseOpenFilesLimit, ALoweredSoftLimitIsRaisedToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // A soft limit below the hard one, as a login shell often sets it.
    rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 64) - 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    platform::raise_open_files_limit();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

#endif  // _WIN32
