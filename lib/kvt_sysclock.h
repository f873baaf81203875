#pragma once
// The system-clock calls of every program: adjtimex, clock_settime and
// settimeofday go through these wrappers and nowhere else. On the board they
// are the system calls; unit tests install a table of their own to see each
// call and its argument without touching this machine's clock.
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>

struct kvt_sysclock_ops {
    int (*adjtimex)(struct timex *tx);
    int (*clock_settime)(clockid_t clock, const struct timespec *ts);
    int (*settimeofday)(const struct timeval *tv, const struct timezone *tz);
};

int kvt_adjtimex(struct timex *tx);
int kvt_clock_settime(clockid_t clock, const struct timespec *ts);
int kvt_settimeofday(const struct timeval *tv, const struct timezone *tz);

// Installs ops (null restores the system calls) and returns the previous table.
// The table must outlive its use; every member must be set.
const kvt_sysclock_ops *kvt_sysclock_set_ops(const kvt_sysclock_ops *ops);
