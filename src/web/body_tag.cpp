/*
 * Makes the quoted SHA-1 tag of a body, keeping recent small bodies in a fixed set of slots. A
 * body that matches its slot byte for byte reuses the tag there; otherwise it takes the slot over.
 */
#include "web/body_tag.hpp"

#include "text/digest.hpp"

#include <cstring>
#include <string>

namespace web::detail {
namespace {

// With 16 slots this bounds the remembered body text to 256 KiB.
constexpr std::size_t max_remembered_body = 16 * 1024;

std::string digest_tag(std::string_view body) {
    text::HexDigest digest;
    const std::string_view hex = text::sha1_hex(body, digest);
    std::string tag;
    tag.reserve(hex.size() + 2);
    tag += '"';
    tag += hex;
    tag += '"';
    return tag;
}

// A cheap slot choice from the size and a few bytes; equality is always checked in full.
std::size_t slot_hash(std::string_view body) {
    std::size_t h = body.size();
    if (!body.empty()) {
        unsigned char edge[4] = {static_cast<unsigned char>(body.front()), static_cast<unsigned char>(body.back()),
                                 static_cast<unsigned char>(body[body.size() / 2]),
                                 static_cast<unsigned char>(body[body.size() / 3])};
        for (unsigned char c : edge) h = h * 131 + c;
    }
    return h;
}

}  // namespace

std::string_view BodyTags::tag(std::string_view body) {
    if (body.size() > max_remembered_body) {
        unremembered_ = digest_tag(body);
        return unremembered_;
    }
    Remembered& slot = remembered_[slot_hash(body) % slot_count];
    // An empty tag marks an unused slot, since a real one has at least its quotes; without this
    // test an empty body would match an unused slot.
    if (slot.tag.empty() || slot.body.size() != body.size() ||
        std::memcmp(slot.body.data(), body.data(), body.size()) != 0) {
        slot.body.assign(body);
        slot.tag = digest_tag(body);
    }
    return slot.tag;
}

}  // namespace web::detail
