#pragma once
// Memory that the clients of a server share (on its one loop thread), each client address
// bounded to a share of it: one address, or a few, cannot take all of it from the others.
//
// Each holder (a connection's request, a WebSocket message still arriving, ...) opens an
// Account for its client address and moves its charge up and down with what it holds; the
// account gives back what it holds when it ends, so whatever a closed connection held is free
// again at once.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>

namespace web::detail {

class FairBudget : public std::enable_shared_from_this<FairBudget> {
public:
    static constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

    // `limit`: what all addresses together may hold (`unbounded`: no bound but the shares);
    // `share`: what one address may hold.
    FairBudget(std::uint64_t limit, std::uint64_t share) : limit_(limit), share_(share) {}

private:
    // What each address holds, and how many accounts it has open (its entry goes with the last).
    struct Holding {
        std::uint64_t bytes = 0;
        std::uint64_t accounts = 0;
    };
    using Holdings = std::map<boost::asio::ip::address, Holding>;

public:
    class Account {
    public:
        Account(std::shared_ptr<FairBudget> budget, boost::asio::ip::address address);
        ~Account();
        Account(Account&& other) noexcept;
        Account& operator=(Account&&) = delete;

        // Moves the charge to `size` bytes. A smaller charge always succeeds; a larger one fails
        // (the charge unchanged) when it would take the address past its share or all addresses
        // past the limit.
        bool recharge(std::uint64_t size);
        void release();
        std::uint64_t charge() const { return charge_; }

    private:
        std::shared_ptr<FairBudget> budget_;
        Holdings::iterator held_;
        std::uint64_t charge_ = 0;
    };

    // An account for a holder from `address`, with nothing charged yet.
    Account open(const boost::asio::ip::address& address) { return Account(shared_from_this(), address); }

    std::uint64_t used() const { return used_; }
    std::uint64_t limit() const { return limit_; }
    std::uint64_t share() const { return share_; }

private:
    friend class Account;

    std::uint64_t limit_;
    std::uint64_t share_;
    std::uint64_t used_ = 0;
    Holdings held_;
};

}  // namespace web::detail
