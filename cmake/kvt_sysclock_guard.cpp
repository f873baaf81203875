// Linked into every unit test: the clock of the machine that runs the tests
// is never changed, whatever code path a test reaches. Reads pass through;
// adjtimex with modes, clock_settime and settimeofday fail with EPERM unless
// a test installs a table of its own (kvt_sysclock_set_ops).
#include "kvt_sysclock.h"

#include <cerrno>

namespace {

int readOnlyAdjtimex(struct timex *tx)
{
    if (tx->modes != 0) {
        errno = EPERM;
        return -1;
    }
    return adjtimex(tx);
}

int refuseClockSettime(clockid_t, const struct timespec *)
{
    errno = EPERM;
    return -1;
}

int refuseSettimeofday(const struct timeval *, const struct timezone *)
{
    errno = EPERM;
    return -1;
}

const kvt_sysclock_ops guard = {readOnlyAdjtimex, refuseClockSettime, refuseSettimeofday};

struct Install {
    Install() { kvt_sysclock_set_ops(&guard); }
} install;

} // namespace
