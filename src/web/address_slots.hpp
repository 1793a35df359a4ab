#pragma once
// How many connections each client address holds, and all addresses together, shared by all
// connections of a server (on its one loop thread). A connection holds its slot for as long as its
// socket is open, as an HTTP connection and then as a WebSocket session.

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>

namespace web::detail {

class AddressSlots : public std::enable_shared_from_this<AddressSlots> {
public:
    // Frees its address's slot when it ends.
    class Slot {
    public:
        Slot(std::shared_ptr<AddressSlots> slots, boost::asio::ip::address address)
            : slots_(std::move(slots)), address_(std::move(address)) {}
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&&) = delete;
        ~Slot() {
            if (!slots_) return;
            auto held = slots_->held_.find(address_);
            if (--held->second == 0) slots_->held_.erase(held);
            --slots_->total_;
        }

    private:
        std::shared_ptr<AddressSlots> slots_;
        boost::asio::ip::address address_;
    };

    explicit AddressSlots(std::size_t per_address) : per_address_(per_address) {}

    // A slot for a new connection from `address`, or nullopt when the address holds all its slots.
    std::optional<Slot> take(const boost::asio::ip::address& address) {
        std::size_t& held = held_[address];
        if (held >= per_address_) {
            if (held == 0) held_.erase(address);
            return std::nullopt;
        }
        ++held;
        ++total_;
        return Slot(shared_from_this(), address);
    }

    // The slots held by all addresses together.
    std::size_t total() const { return total_; }

private:
    std::size_t per_address_;
    std::map<boost::asio::ip::address, std::size_t> held_;
    std::size_t total_ = 0;
};

}  // namespace web::detail
