// What every system answers alike: secure random bytes and the local time.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// Sets the time zone for the current process for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* zone) { set(zone); }
    ~TimeZone() { set(nullptr); }

private:
    static void set(const char* zone) {
#ifdef _WIN32
        ::_putenv_s("TZ", zone ? zone : "");
        ::_tzset();
#else
        if (zone)
            ::setenv("TZ", zone, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
};

}  // namespace

TEST(SecureRandom, FillsTheWholeBuffer) {
    // Large enough that a single read may come back short.
    std::vector<unsigned char> first(1 << 20), second(1 << 20);
    platform::secure_random(first.data(), first.size());
    platform::secure_random(second.data(), second.size());
    EXPECT_NE(first, second);
    auto tail = [](const std::vector<unsigned char>& bytes) {
        return std::vector<unsigned char>(bytes.end() - 64, bytes.end());
    };
    EXPECT_NE(tail(first), std::vector<unsigned char>(64, 0));
    platform::secure_random(nullptr, 0);
}

TEST(LocalTime, UsesTheMachinesTimeZone) {
    std::tm t;
    {
        TimeZone zone("XST-8");  // eight hours east of UTC, no daylight saving
        t = platform::local_time(86399);  // 1970-01-01 23:59:59 UTC
    }
    EXPECT_EQ(t.tm_year, 70);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 2);
    EXPECT_EQ(t.tm_hour, 7);
    EXPECT_EQ(t.tm_min, 59);
    EXPECT_EQ(t.tm_sec, 59);
}
