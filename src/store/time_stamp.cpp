#include "store/time_stamp.hpp"

#include "platform/platform.hpp"

#include <chrono>
#include <cstdio>

namespace store {

std::string now_time() {
    // One reading of the clock; to_time_t drops the fraction of the second.
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local = platform::local_time(seconds);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

}  // namespace store
