/*
 * Sends three clock-setting calls through a replaceable table of function pointers, held in one
 * atomic pointer that starts out at the system calls.
 */
#include "kvt_sysclock.h"

#include <atomic>

namespace {

int sys_adjtimex(struct timex *tx)
{
    return adjtimex(tx);
}

int sys_clock_settime(clockid_t clock, const struct timespec *ts)
{
    return clock_settime(clock, ts);
}

int sys_settimeofday(const struct timeval *tv, const struct timezone *tz)
{
    return settimeofday(tv, tz);
}

const kvt_sysclock_ops system_ops = {sys_adjtimex, sys_clock_settime, sys_settimeofday};
std::atomic<const kvt_sysclock_ops *> current{&system_ops};

} // namespace

int kvt_adjtimex(struct timex *tx)
{
    return current.load()->adjtimex(tx);
}

int kvt_clock_settime(clockid_t clock, const struct timespec *ts)
{
    return current.load()->clock_settime(clock, ts);
}

int kvt_settimeofday(const struct timeval *tv, const struct timezone *tz)
{
    return current.load()->settimeofday(tv, tz);
}

const kvt_sysclock_ops *kvt_sysclock_set_ops(const kvt_sysclock_ops *ops)
{
    // Null selects system_ops, so current is never null and the wrappers can call through it
    // without a test.
    return current.exchange(ops != nullptr ? ops : &system_ops);
}
