/*
 * Keeps three sums in step: an account's charge, its address's bytes and the budget's total. Both
 * release and the destructor go through recharge.
 */
#include "web/fair_budget.hpp"

namespace web::detail {

FairBudget::Account::Account(std::shared_ptr<FairBudget> budget, boost::asio::ip::address address)
    : budget_(std::move(budget)) {
    // Map iterators survive changes to other entries, so held_ can be kept.
    held_ = budget_->held_.try_emplace(std::move(address)).first;
    ++held_->second.accounts;
}

FairBudget::Account::Account(Account&& other) noexcept
    : budget_(std::move(other.budget_)), held_(other.held_), charge_(other.charge_) {
    other.charge_ = 0;
}

FairBudget::Account::~Account() {
    if (!budget_) return;
    release();
    if (--held_->second.accounts == 0) budget_->held_.erase(held_);
}

bool FairBudget::Account::recharge(std::uint64_t size) {
    if (!budget_) return size == 0;
    FairBudget& budget = *budget_;
    std::uint64_t& address_bytes = held_->second.bytes;
    if (size > charge_) {
        const std::uint64_t more = size - charge_;
        // Compares with what is left, as adding could overflow near `unbounded`. Share 100,
        // address at 70, charge 20: size 60 needs 40 more, and only 30 remain.
        if (more > budget.share_ - address_bytes || more > budget.limit_ - budget.used_) return false;
    }
    // Never below zero: the address's and the total's sums hold every account's charge.
    address_bytes = address_bytes - charge_ + size;
    budget.used_ = budget.used_ - charge_ + size;
    charge_ = size;
    return true;
}

void FairBudget::Account::release() { recharge(0); }

}  // namespace web::detail
