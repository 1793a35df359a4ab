#pragma once
// Files below a root folder, for GET and HEAD: Etag (SHA-512 of the content), Last-Modified,
// conditional requests, single byte ranges, long-term caching on "?v" (asking again every time
// without it), and bodies sent in pieces.
//
// What is known of a file (its Etag, and the content of a small file) is kept per path and used
// while the file's status (size, modification time, identity) stays the same; every request
// reads the status afresh.

#include "web/http_types.hpp"
#include "web/task.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {
struct FileStatus;
}

namespace web::detail {

class Connection;

// The file that `relative` (a decoded path below the root, "/" and "\" both separating) names
// below `root` (absolute and normalised), resolved lexically; nullopt when it lies outside.
std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root, std::string_view relative);

class StaticFileService {
public:
    Task<> serve(Connection& connection, const HttpRequest& request, const std::filesystem::path& root,
                 std::string_view relative, std::string_view query);

private:
    struct KnownFile {
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::uint64_t device_id = 0;
        std::uint64_t file_id = 0;
        std::optional<std::string> etag;              // none when the file could not be read
        std::shared_ptr<const std::string> content;  // small files only
    };

    // What is known of the file, read again when its status changed.
    const KnownFile& known(const std::filesystem::path& file, const platform::FileStatus& status);
    void make_room(std::size_t bytes);

    std::unordered_map<std::filesystem::path::string_type, KnownFile> files_;  // by native path
    std::size_t content_bytes_ = 0;
};

}  // namespace web::detail
