#pragma once
// The entity tag of a handler's answer: the SHA-1 digest of its body in hexadecimal between
// double quotes.

#include <array>
#include <string>
#include <string_view>

namespace web::detail {

// The tags of one server's answers. Small bodies answered again and again (an unchanged item's
// JSON, a page) are remembered with their tag and compared byte for byte, which costs far less
// than digesting them anew.
class BodyTags {
public:
    // The tag of `body`; the view stays valid until the next call.
    std::string_view tag(std::string_view body);

private:
    static constexpr std::size_t slot_count = 16;

    struct Remembered {
        std::string body;
        std::string tag;
    };

    std::array<Remembered, slot_count> remembered_;
    std::string unremembered_;
};

}  // namespace web::detail
