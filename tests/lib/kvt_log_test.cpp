/*
 * Captures stderr around kvt_log calls and compares the whole line with the expected text.
 */
#include "kvt_log.h"

#include <gtest/gtest.h>

#include <string>

const char *const kvt_program_name = "kvt_test";

TEST(KvtLog, FormatsAtMost299CharactersToStderr)
{
    testing::internal::CaptureStderr();
    kvt_log(LOG_INFO, "%s", std::string(400, 'x').c_str());
    std::string out = testing::internal::GetCapturedStderr();
    // The 299 characters cover the message alone; the program name and line end come on top.
    EXPECT_EQ(out, "kvt_test: " + std::string(299, 'x') + "\n");
}

TEST(KvtLog, PercentSignsInArgumentsStayData)
{
    testing::internal::CaptureStderr();
    kvt_log(LOG_WARNING, "value %s", "%n%s%x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kvt_test: value %n%s%x\n");
}
