/*
 * Maps a file name to a media type by a binary search for its lower-cased last extension in a
 * table built at compile time. Whatever the table does not hold ends in the same fallback,
 * "application/octet-stream", so a caller always gets a type. The returned views refer to string
 * literals and never to the file name, so they stay valid for the whole run.
 */
#include "web/content_type.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace web {
namespace {

// Sorted by extension for a binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 54> media_types = {{
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"br", "application/octet-stream"},
    {"bz2", "application/octet-stream"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"svgz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"taz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"tz", "application/gzip"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
    {"xz", "application/octet-stream"},
    {"z", "application/octet-stream"},
    {"zip", "application/zip"},
}};

// The lookup's binary search depends on this order; an entry put in the wrong place stops the
// build instead of becoming unfindable. An array size larger than the list fails here too, since
// the empty entries left at the end would sort before "zip".
static_assert(std::is_sorted(media_types.begin(), media_types.end()));

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden file's name, not an extension: ".gz" gets the fallback.
    if (dot == std::string::npos || dot == 0) return "application/octet-stream";
    std::string extension = name.substr(dot + 1);
    // Only ASCII letters are folded, whatever the locale: "A.TAR.GZ" gives "gz".
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto it = std::lower_bound(media_types.begin(), media_types.end(), extension,
                               [](const auto& entry, const std::string& key) { return entry.first < key; });
    // The search yields the first entry not below the key, so equality must still be tested: "jpf"
    // lands on "jpg".
    if (it != media_types.end() && it->first == extension) return it->second;
    return "application/octet-stream";
}

}  // namespace web
