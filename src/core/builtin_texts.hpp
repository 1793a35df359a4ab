#pragma once

#include <string>

namespace core {

// The licence text served at /skelvo/license.txt (trimmed).
std::string make_license_text();

// The readme page served at /skelvo/readme: the five head lines and the converted Markdown.
std::string make_readme_text();

}  // namespace core
