/*
 * Pins the time-stamp record's size as C sees it and its alignment in C++.
 */
#include "ptp_krva_hw.h"

#include <gtest/gtest.h>

extern "C" int kvt_layout_c_timestamp_size(void);

TEST(SharedLayout, CAndCxxAgreeOnTheTimeStampRecord)
{
    EXPECT_EQ(kvt_layout_c_timestamp_size(), 32);
    EXPECT_EQ(alignof(PTP2_TimeStamp_T), 4u);
    EXPECT_EQ(alignof(PTP2_Time_T), 4u);
}
