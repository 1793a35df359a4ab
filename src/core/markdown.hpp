#pragma once

#include <string>
#include <string_view>

namespace core {

// Converts Markdown to an HTML fragment with pipe tables and fenced code blocks enabled
// (md4c for parsing, our own renderer for the output form). The result has no leading or
// trailing white space; block elements are separated by LF.
std::string markdown_to_html(std::string_view markdown);

}  // namespace core
