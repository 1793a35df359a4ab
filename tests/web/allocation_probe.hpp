#pragma once
// Watches the sizes that operator new is asked for in this test program, on every thread.

#include <cstddef>

namespace test {

// The largest single allocation since the last reset.
std::size_t largest_allocation();
void reset_largest_allocation();

}  // namespace test
