#pragma once
// Files below a root folder, for GET and HEAD: Etag (SHA-512 of the content), Last-Modified,
// conditional requests, single byte ranges, long-term caching on "?v" (asking again every time
// without it), and bodies sent in pieces.
//
// What is known of a file (its Etag, and the content of a small file) is kept per path and used
// while the file's status (size, modification time, identity) stays the same; every request
// reads the status afresh. That table is bounded: the least recently used paths go first.

#include "web/http_types.hpp"
#include "web/known_files.hpp"
#include "web/task.hpp"

#include <filesystem>
#include <string_view>

namespace platform {
struct FileStatus;
}

namespace web::detail {

class Connection;

class StaticFileService {
public:
    Task<> serve(Connection& connection, const HttpRequest& request, const std::filesystem::path& root,
                 std::string_view relative, std::string_view query);

private:
    // What is known of the file, read again when its status changed.
    const KnownFile& known(const std::filesystem::path& file, const platform::FileStatus& status);

    KnownFiles files_;
};

}  // namespace web::detail
