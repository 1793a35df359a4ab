#pragma once
// Where a request's file path leads below a root folder, worked out on the text alone: one pass
// over its parts, so a path of tens of thousands of parts costs no more than reading it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace web::detail {

// The file that `relative` (a decoded path below the root, "/" and "\" both separating) names
// below `root` (absolute and normalised), as the system's path rules join and normalise them:
// "." and empty parts are dropped, ".." takes back the part before it, a trailing separator is
// dropped, and a part that begins with a separator (or, on Windows, a drive) starts from there
// instead of from the root. nullopt when the result lies outside the root (the root itself is
// inside).
std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root, std::string_view relative);

}  // namespace web::detail
