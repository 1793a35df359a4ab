#include "store/time_stamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

#ifdef _WIN32
void set_zone(const char* zone) { ::_putenv_s("TZ", zone != nullptr ? zone : ""); }
void to_utc(std::time_t t, std::tm& parts) { ::gmtime_s(&parts, &t); }
#else
void set_zone(const char* zone) {
    if (zone != nullptr) ::setenv("TZ", zone, 1);
    else ::unsetenv("TZ");
}
void to_utc(std::time_t t, std::tm& parts) { ::gmtime_r(&t, &parts); }
#endif

std::string stamp_of(std::time_t t) {
    std::tm parts{};
    to_utc(t, parts);
    char text[32];
    std::snprintf(text, sizeof text, "%d%02d%02d_%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace

TEST(NowTime, IsTheLocalTimeToTheSecond) {
    // A zone far from UTC shows whether the stamp is local.
    std::string old_zone = std::getenv("TZ") ? std::getenv("TZ") : "";
    bool had_zone = std::getenv("TZ") != nullptr;
    set_zone("XST-9");
    ::tzset();
    // The same clock as the stamp's: time() may read a coarser one that lags it across a second.
    const auto wall = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    std::time_t before = wall();
    std::string stamp = store::now_time();
    std::time_t after = wall();
    set_zone(had_zone ? old_zone.c_str() : nullptr);
    ::tzset();

    ASSERT_EQ(stamp.size(), 15u);
    EXPECT_EQ(stamp[8], '_');
    EXPECT_GE(stamp, stamp_of(before + 9 * 3600));
    EXPECT_LE(stamp, stamp_of(after + 9 * 3600));
}
