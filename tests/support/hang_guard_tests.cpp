// The machine's factor as read from SOUNDS_TEST_SLOWDOWN, and the limits
// made from it: a value that is set but is no factor must stop the run (as
// the end-to-end harness does), never turn every guard into an instant
// failure or a wait for ever.
#include "tests/support/HangGuard.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

class SlowdownSetting : public ::testing::Test {
protected:
    void Set(const char* value) { ::setenv("SOUNDS_TEST_SLOWDOWN", value, 1); }
    void TearDown() override { ::unsetenv("SOUNDS_TEST_SLOWDOWN"); }
};

TEST_F(SlowdownSetting, ANumberOfAtLeastOneIsTheFactor)
{
    const struct {
        const char* value;
        double factor;
    } cases[] = {{"1", 1}, {"2.5", 2.5}, {" 5 ", 5}, {"100", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Set(c.value);
        EXPECT_DOUBLE_EQ(testsupport::Slowdown(), c.factor);
        EXPECT_EQ(testsupport::GuardMs(1000), static_cast<int>(1000 * c.factor));
        EXPECT_EQ(testsupport::Deadline(1000).LimitMs(), static_cast<long long>(1000 * c.factor));
    }
}

TEST_F(SlowdownSetting, AnythingElseStopsTheRunAndSaysWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* value : {"0", "-1", "0.5", "abc", "2x", "nan", "inf", "-inf", "1e400"}) {
        SCOPED_TRACE(value);
        Set(value);
        EXPECT_EXIT(testsupport::Slowdown(), ::testing::ExitedWithCode(2), "expected a number of at least 1");
    }
}

TEST_F(SlowdownSetting, AHugeFactorMakesLongLimitsNotNegativeOnes)
{
    for (const char* value : {"3e6", "1e300"}) {
        SCOPED_TRACE(value);
        Set(value);
        EXPECT_EQ(testsupport::GuardMs(5000), INT_MAX);
        testsupport::Deadline deadline(5000);
        EXPECT_GT(deadline.LimitMs(), 5000);
        EXPECT_FALSE(deadline.Passed());
        EXPECT_GT(deadline.LeftMs(), 5000);
    }
}

}  // namespace
