#pragma once
// The memory that WebSocket messages still arriving or being handled may take, shared by all
// connections of a server and shared fairly among remote addresses (on the server's one loop
// thread).

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace web::detail {

class MessageBudget {
public:
    // What one remote address holds; lives while the address has a connection.
    struct Share {
        std::uint64_t held = 0;
        std::size_t connections = 0;
    };
    enum class Refusal { none, address_full, all_full };

    MessageBudget(std::uint64_t total, std::uint64_t per_address) : total_(total), per_address_(per_address) {}

    // A connection of `address` begins; the share stays valid until the matching leave().
    Share& join(const std::string& address) {
        Share& share = shares_[address];
        ++share.connections;
        return share;
    }
    void leave(const std::string& address) {
        auto found = shares_.find(address);
        if (found != shares_.end() && --found->second.connections == 0) shares_.erase(found);
    }

    // Moves one message's charge from `charge` bytes to `size` bytes; refused (the charge
    // unchanged) when that would take its address or all connections together past their limit.
    Refusal recharge(Share& share, std::uint64_t& charge, std::uint64_t size) {
        const std::uint64_t address_others = share.held - charge;
        if (size > per_address_ || address_others > per_address_ - size) return Refusal::address_full;
        const std::uint64_t others = used_ - charge;
        if (size > total_ || others > total_ - size) return Refusal::all_full;
        used_ = others + size;
        share.held = address_others + size;
        charge = size;
        return Refusal::none;
    }

    void release(Share& share, std::uint64_t& charge) {
        used_ -= charge;
        share.held -= charge;
        charge = 0;
    }

    std::uint64_t used() const { return used_; }

private:
    std::uint64_t total_;
    std::uint64_t per_address_;
    std::uint64_t used_ = 0;
    std::unordered_map<std::string, Share> shares_;
};

}  // namespace web::detail
