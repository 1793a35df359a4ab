#include "web/body_tag.hpp"

#include "text/digest.hpp"

#include <array>
#include <cstring>
#include <string>

namespace web::detail {
namespace {

constexpr std::size_t slot_count = 16;
constexpr std::size_t max_remembered_body = 16 * 1024;

struct Remembered {
    std::string body;
    std::string tag;
};

// One table per thread: the server runs on one, and servers of tests on threads of their own.
thread_local std::array<Remembered, slot_count> remembered;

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
std::size_t slot_of(std::string_view body) {
    std::size_t h = body.size();
    if (!body.empty()) {
        unsigned char edge[4] = {static_cast<unsigned char>(body.front()), static_cast<unsigned char>(body.back()),
                                 static_cast<unsigned char>(body[body.size() / 2]),
                                 static_cast<unsigned char>(body[body.size() / 3])};
        for (unsigned char c : edge) h = h * 131 + c;
    }
    return h % slot_count;
}

}  // namespace

std::string_view body_tag(std::string_view body) {
    thread_local std::string unremembered;
    if (body.size() > max_remembered_body) {
        unremembered = digest_tag(body);
        return unremembered;
    }
    Remembered& slot = remembered[slot_of(body)];
    if (slot.tag.empty() || slot.body.size() != body.size() ||
        std::memcmp(slot.body.data(), body.data(), body.size()) != 0) {
        slot.body.assign(body);
        slot.tag = digest_tag(body);
    }
    return slot.tag;
}

}  // namespace web::detail
