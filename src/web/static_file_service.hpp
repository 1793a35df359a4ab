#pragma once
// Files below a root folder, for GET and HEAD: Etag (SHA-512 of the content), Last-Modified,
// conditional requests, single byte ranges, long-term caching on "?v", and bodies sent in pieces.

#include "web/http_types.hpp"
#include "web/task.hpp"

#include <cstdint>
#include <filesystem>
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
    struct Digest {
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::optional<std::string> etag;  // none when the file could not be read
    };

    // The Etag of the file, computed again only when its size or modification time changed.
    const std::optional<std::string>& etag_for(const std::filesystem::path& file, const platform::FileStatus& status);

    std::unordered_map<std::string, Digest> digests_;
};

}  // namespace web::detail
