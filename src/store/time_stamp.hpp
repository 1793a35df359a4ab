#pragma once

#include <string>

namespace store {

// The current local time as 15 characters: year (not padded), month, day, "_", hour, minute,
// second, e.g. "20250131_090502". The first 8 characters are the date part.
std::string now_time();

}  // namespace store
