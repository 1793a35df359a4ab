#pragma once
// The memory that request bodies still arriving may take together, shared by all connections of
// a server (on its one loop thread).

#include <cstdint>

namespace web::detail {

class BodyBudget {
public:
    explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}

    // Moves one body's charge from `charge` bytes to `size` bytes; false (the charge unchanged)
    // when that would take all bodies together past the limit.
    bool recharge(std::uint64_t& charge, std::uint64_t size) {
        const std::uint64_t others = used_ - charge;
        if (size > limit_ || others > limit_ - size) return false;
        used_ = others + size;
        charge = size;
        return true;
    }

    void release(std::uint64_t& charge) {
        used_ -= charge;
        charge = 0;
    }

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

}  // namespace web::detail
