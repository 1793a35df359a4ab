// File-system questions the start-up asks of the operating system (Linux).
#include "platform/platform.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace platform {

std::filesystem::path executable_path() {
    return std::filesystem::canonical("/proc/self/exe");
}

std::filesystem::path parent_folder(const std::filesystem::path& folder) {
    return folder.parent_path();  // "/" is its own parent
}

std::string name_as_stored(const std::filesystem::path&, const std::string& name) {
    return name;  // names are case-sensitive here: a name is its entry's own
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return true;
    switch (errno) {
    case ENOENT:        // no entry, or a link whose target is missing
    case ENOTDIR:       // a part of the path is not a folder
    case ENAMETOOLONG:  // not a valid name here
    case ELOOP:         // a link that cannot be resolved
        return false;
    default:
        throw std::filesystem::filesystem_error("cannot test for an entry", path,
                                                std::error_code(errno, std::generic_category()));
    }
}

}  // namespace platform
