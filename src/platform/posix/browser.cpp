// Opening an address in the desktop's browser (Linux: xdg-open in a graphical session).
#include "platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

bool has_graphical_session() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

std::optional<std::filesystem::path> find_launcher() {
    const char* search_path = std::getenv("PATH");
    if (search_path == nullptr) return std::nullopt;
    std::string_view rest(search_path);
    while (!rest.empty()) {
        std::string_view folder = rest.substr(0, rest.find(':'));
        rest.remove_prefix(std::min(rest.size(), folder.size() + 1));
        if (folder.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / "xdg-open";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

bool open_in_browser(const std::string& url) {
    if (!has_graphical_session()) return false;
    std::optional<std::filesystem::path> launcher = find_launcher();
    if (!launcher) return false;

    // Everything the children use is prepared here: after fork only exec, write and _exit run.
    const char* program = launcher->c_str();
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    int exec_report[2];
    if (::pipe2(exec_report, O_CLOEXEC) != 0) throw_errno("pipe2");

    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(exec_report[0]);
        ::close(exec_report[1]);
        errno = error;
        throw_errno("fork");
    }
    if (child == 0) {
        // The launcher runs in a grandchild: the child ends at once, so nothing waits for the
        // browser and no zombie is left behind.
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        ::signal(SIGPIPE, SIG_DFL);
        int null_device = ::open("/dev/null", O_RDWR);
        if (null_device >= 0) {
            ::dup2(null_device, STDIN_FILENO);
            ::dup2(null_device, STDOUT_FILENO);
            ::dup2(null_device, STDERR_FILENO);
        }
        ::execv(program, argv);
        int error = errno;
        (void)!::write(exec_report[1], &error, sizeof error);
        ::_exit(127);
    }

    ::close(exec_report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; a failed one sends its errno first.
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(exec_report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(exec_report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

}  // namespace platform
