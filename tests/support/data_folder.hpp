#pragma once
// Tests that read a shared data folder (../shared/...): without it they are skipped, except under
// CI=true, where every test is there to run and a skip fails like the end-to-end scripts' skips.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace test {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace test

// Returns from the test (or its SetUp) when `present` is false: a skip, or a failure under CI=true.
#define SKIP_WITHOUT_DATA_FOLDER(present, folder)                                   \
    do {                                                                            \
        if (!(present)) {                                                           \
            if (test::in_ci()) FAIL() << "CI=true, yet " << (folder) << " is absent"; \
            GTEST_SKIP() << (folder) << " is absent";                               \
        }                                                                           \
    } while (false)
