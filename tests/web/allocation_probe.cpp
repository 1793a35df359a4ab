/*
 * Replaces the program's global operator new and delete to keep the largest size requested since
 * the last reset.
 */
#include "allocation_probe.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> largest{0};

void note(std::size_t size) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has stored a size at
    // least as large.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

}  // namespace

namespace test {

std::size_t largest_allocation() { return largest.load(); }
void reset_largest_allocation() { largest.store(0); }

}  // namespace test

// The array and nothrow forms come to these two.
void* operator new(std::size_t size) {
    note(size);
    // malloc(0) may return null, which would pass for exhaustion.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
