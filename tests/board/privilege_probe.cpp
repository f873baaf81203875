// Asks the kernel for what a board must never be granted and prints each
// answer as "<call> <errno name>". Every call is chosen so that, were it
// allowed after all, it would change nothing on this machine:
// settimeofday(NULL, NULL) sets nothing, adjtimex/clock_adjtime write back
// the tick just read, init_module gets no image and finit_module no file, and
// reboot asks only for the Ctrl-Alt-Del setting, which a PID namespace
// refuses anyway. clock_settime, which would step the clock, is only tried
// once settimeofday has proved that the capability is gone.
#include <linux/reboot.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char *err_name(long rc) {
    if (rc == 0)
        return "ALLOWED";
    switch (errno) {
    case EPERM: return "EPERM";
    case EINVAL: return "EINVAL";
    case EFAULT: return "EFAULT";
    case EBADF: return "EBADF";
    case ENOSYS: return "ENOSYS";
    default: return std::strerror(errno);
    }
}

bool report(const char *call, long rc) {
    const char *name = err_name(rc);
    std::printf("%s %s\n", call, name);
    return rc != 0 && errno == EPERM;
}

// A kernel built without module support answers ENOSYS before it looks at
// capabilities; that refuses the load as surely, and the capability sets
// show the rest.
bool report_module(const char *call, long rc) {
    const int e = errno;
    report(call, rc);
    return rc != 0 && (e == EPERM || (e == ENOSYS && access("/proc/modules", F_OK) != 0));
}

}  // namespace

int main() {
    bool all = true;
    bool no_time = report("settimeofday", syscall(SYS_settimeofday, nullptr, nullptr));
    all &= no_time;

    timex tx{};
    long rd = syscall(SYS_adjtimex, &tx);  // modes 0: read only
    if (rd < 0) {
        std::perror("adjtimex read");
        return 2;
    }
    timex same{};
    same.modes = ADJ_TICK;
    same.tick = tx.tick;
    all &= report("adjtimex", syscall(SYS_adjtimex, &same));
    same.modes = ADJ_TICK;
    all &= report("clock_adjtime", syscall(SYS_clock_adjtime, CLOCK_REALTIME, &same));

    if (no_time) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        all &= report("clock_settime", syscall(SYS_clock_settime, CLOCK_REALTIME, &now));
    } else {
        std::printf("clock_settime SKIPPED\n");
    }

    all &= report_module("init_module", syscall(SYS_init_module, nullptr, 0UL, ""));
    all &= report_module("finit_module", syscall(SYS_finit_module, -1, "", 0));
    all &= report("reboot", syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2,
                                    LINUX_REBOOT_CMD_CAD_OFF, nullptr));
    return all ? 0 : 1;
}
