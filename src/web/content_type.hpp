#pragma once
// The media type of a served file, from the last extension of its name.

#include <filesystem>
#include <string_view>

namespace web {

// Letter case of the extension is ignored; the gzip-compressed kinds (".gz", ".tgz", ".svgz",
// ".taz", ".tz") give "application/gzip", other compressions and unknown or missing extensions
// "application/octet-stream". No charset parameter.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace web
