#pragma once
// The entity tag of a handler's answer: the SHA-1 digest of its body in hexadecimal between
// double quotes.

#include <string_view>

namespace web::detail {

// The tag of `body`. Small bodies answered again and again (an unchanged item's JSON, a page) are
// remembered with their tag and compared byte for byte, which costs far less than digesting them
// anew. The returned view stays valid until the next call on this thread.
std::string_view body_tag(std::string_view body);

}  // namespace web::detail
