/*
 * Drives kvt_check_alive with a fake counter and a fake restart hook, so the polling rules can be
 * tested with no real daemon. Both hooks work on globals shared by the tests, which is why each
 * test sets them before its first poll. As the tests expect it, a poll gives -1 the first time, 0
 * when the counter moved, 1 when it stood still and 2 when it restarted the program.
 */
#include "kvt_alive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvt_log.h"

const char *const kvt_program_name = "kvt_test";

namespace {

i32 counter = 0;
int restarts = 0;

i32 get_counter()
{
    return counter;
}
void restart()
{
    ++restarts;
}

TEST(KvtCheckAlive, AFrozenCounterRestartsAtTheLimitThenCountsAgain)
{
    counter = 7;
    restarts = 0;
    kvt_alive_check check = {"vigild", get_counter, restart, 10, 0, 0, 0};
    EXPECT_EQ(kvt_check_alive(&check), -1);
    // With a limit of 10, nine unchanged polls give 1 and the tenth gives 2.
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(kvt_check_alive(&check), 1) << i;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_check_alive(&check), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kvt_test: vigild seems dead: 10, restarting vigild ...\n");
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(check.unchanged, 0);
    EXPECT_EQ(kvt_check_alive(&check), 1);
    EXPECT_EQ(restarts, 1);
}

TEST(KvtCheckAlive, AMovingCounterIsNeverRestarted)
{
    counter = 0;
    restarts = 0;
    kvt_alive_check check = {"kvtctrl", get_counter, restart, 20, 0, 0, 0};
    EXPECT_EQ(kvt_check_alive(&check), -1);
    std::vector<int> results;
    for (int i = 0; i < 100; ++i) {
        // Writes now and then with gaps shorter than the limit, and a wrap.
        if (i % 19 == 0)
            counter = counter == 0x7FFFFFFF ? -0x7FFFFFFF - 1 : counter + 1;
        results.push_back(kvt_check_alive(&check));
    }
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[18], 1);
    EXPECT_EQ(results[19], 0);
}

TEST(KvtCheckAlive, TheFirstPollIsNeverCountedAndAnUninitialisedGetterLooksDead)
{
    counter = -1; // what a getter gives before the segments are attached
    restarts = 0;
    kvt_alive_check check = {"kvt_ptp2d", get_counter, restart, 3, 0, 0, 0};
    testing::internal::CaptureStderr();
    std::vector<int> got;
    for (int i = 0; i < 8; ++i)
        got.push_back(kvt_check_alive(&check));
    testing::internal::GetCapturedStderr();
    // The limit is 3: the third unchanged poll restarts and the count begins again, so restarts
    // fall on i = 3 and i = 6. No second -1 follows a restart.
    EXPECT_EQ(got, (std::vector<int>{-1, 1, 1, 2, 1, 1, 2, 1}));
    EXPECT_EQ(restarts, 2);
}

} // namespace
