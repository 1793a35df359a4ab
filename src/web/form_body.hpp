#pragma once
// The check that a request body declaring a form content type can be read as a form.

#include <optional>
#include <string_view>

namespace web {

// False when `content_type` declares a form (application/x-www-form-urlencoded or
// multipart/form-data) and `body` cannot be read as one; true otherwise. A form body that
// declares a content encoding cannot be read.
bool form_body_readable(std::string_view content_type, std::optional<std::string_view> content_encoding,
                        std::string_view body);

}  // namespace web
