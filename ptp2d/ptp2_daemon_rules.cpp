// The spine's pure rules: kept apart so that they are tested without a board.
#include "ptp2_daemon.h"

#include <cstdio>
#include <cstdlib>

namespace {
constexpr const char *BASE_INTERFACE = "eth1";
}

u32 ptp2_time_valid(time_t now, u8 awaitingPathDelay, u8 slaveOnly)
{
    // 31536000 is 365 days of 86400 seconds; a board whose clock was never set is still below it.
    if (now <= 31536000)
        return 0;
    return (!awaitingPathDelay || !slaveOnly) ? 1 : 0;
}

u8 ptp2_dscp_from_config(long value)
{
    // Only the low byte counts: 302 is 0x12E and gives 46, while 65 and -1 (255) both give 0.
    u8 low = (u8)(value & 0xFF);
    return (low >= 1 && low <= 64) ? low : 0;
}

int ptp2_interface_name(char *dst, size_t size, long vlanEnabled, long vlanId)
{
    snprintf(dst, size, "%s", BASE_INTERFACE);
    if (!vlanEnabled)
        return 1;
    if (vlanId < 0 || vlanId > 4095)
        return 0;
    char name[32];
    int n = snprintf(name, sizeof name, "%s.%d", BASE_INTERFACE, (int)vlanId);
    // The name must fit with its terminator, so a length equal to size is refused and dst keeps
    // the plain name.
    if (n < 0 || (size_t)n >= size)
        return 0;
    snprintf(dst, size, "%s", name);
    return 1;
}

int ptp2_support_usleep(const char *release)
{
    return release && atoi(release) > 2 ? 1 : 0;
}

void time_to_nano_time(NANO_TIME *out, const PTP2_Time_T *t)
{
    i32 secs = (i32)(u32)t->seconds_;
    i32 ns = (i32)t->nanoseconds_;
    // The sign applies to both parts: minus 3.25 s becomes -3 and -250000000. Negating as u32
    // avoids signed overflow.
    if (!t->positive_) {
        secs = (i32)(0u - (u32)secs);
        ns = -ns;
    }
    out->secs = secs;
    out->nano_secs = ns;
}

u8 ns_to_clock_accuracy(i64 ns)
{
    // Zero, negative and very large spans get the coarsest code. Otherwise the first bound above
    // ns decides: 100 gives 0x21 and 101 gives 0x22.
    if (ns <= 0 || ns >= ((i64)1 << 32))
        return 0x2F;
    static const struct {
        i64 below;
        u8 code;
    } table[] = {
        {26, 0x20},        {101, 0x21},        {251, 0x22},        {1001, 0x23},       {2501, 0x24},
        {10001, 0x25},     {25001, 0x26},      {100001, 0x27},     {250001, 0x28},     {1000001, 0x29},
        {2500001, 0x2A},   {10000001, 0x2B},   {25000001, 0x2C},   {100000001, 0x2D},  {250000001, 0x2E},
    };
    for (const auto &row : table)
        if (ns < row.below)
            return row.code;
    return 0x2F;
}
