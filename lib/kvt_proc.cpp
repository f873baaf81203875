/*
 * Carries a stop request from a signal to the program's threads, and stops other programs or
 * remounts the flash through shell commands. The handler sets the stop flag and then makes an
 * eventfd readable, so running loops see the flag and waiting threads wake through the descriptor.
 * Installing the handlers creates that descriptor; without it the sleep falls back to nanosleep
 * and checks the flag when interrupted.
 */
#include "kvt_proc.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "kvt_conv.h"
#include "kvt_log.h"
#include "kvt_system.h"

std::atomic<i32> kvt_stop_flag{0};

namespace {

std::atomic<kvt_kill_hook_fn> kill_hook{nullptr};
// Readable from the first stop signal on; nothing ever reads it, so every
// thread that polls it sees the stop at once.
std::atomic<int> stop_fd{-1};

// Runs in signal context, so it is limited to lock-free atomics and write; logging or allocating
// here could deadlock.
void on_signal(int sig)
{
    // SIGHUP is caught only so that it does not end the program.
    if (sig != SIGTERM && sig != SIGINT)
        return;
    // Set before the descriptor is written: a thread woken with the flag still 0 would take the
    // wake-up for a leftover and clear it.
    kvt_stop_flag.store(1);
    const int fd = stop_fd.load();
    if (fd >= 0) {
        // The interrupted code may be about to examine errno, which write can change.
        const int saved = errno;
        const uint64_t one = 1;
        if (write(fd, &one, sizeof one) < 0) {
            // The counter is already above 0: readable either way.
        }
        errno = saved;
    }
}

// Unused name slots are null, and the command builder skips them.
struct kill_group {
    int bit;
    const char *names[5];
};

// In the order their names appear on the command line.
const kill_group kill_groups[] = {
    {KVT_KILL_CTRL, {"kvtctrl"}},
    {KVT_KILL_PTP, {"kvt_ptp2d", "ptp", "tandor", "kvt_ptp2d_unicast_slave", "kvt_ptp2d_unicast_master"}},
    {KVT_KILL_VIGILD, {"vigild"}},
    {KVT_KILL_HTTPD, {"httpd", "httpsd"}},
    {KVT_KILL_UDHCPC, {"udhcpc"}},
    {KVT_KILL_SYSLOGD, {"syslogd"}},
    {KVT_KILL_CROND, {"crond"}},
    {KVT_KILL_SSHD, {"sshd"}},
};

} // namespace

int kvt_install_signal_handlers()
{
    // Created before the handlers are installed, so the first signal already finds it, and kept on
    // repeated calls because threads may be polling it. Non-blocking mode keeps both the handler's
    // write and the rearming read from waiting.
    if (stop_fd.load() < 0)
        stop_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    int rc = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        if (sigaction(sig, &sa, nullptr) != 0)
            rc = -1;
    return rc;
}

int kvt_stop_fd()
{
    return stop_fd.load();
}

void kvt_stop_fd_rearm()
{
    uint64_t count = 0;
    const int fd = stop_fd.load();
    // One read takes the counter back to 0, however many signals had added to it.
    if (fd >= 0 && read(fd, &count, sizeof count) < 0) {
        // Not readable: nothing to clear.
    }
}

int kvt_sleep_unless_stopped(unsigned ms)
{
    const int fd = stop_fd.load();
    if (fd < 0) {
        // 1500 ms becomes 1 s and 500000000 ns. An interrupted nanosleep stores the remaining time
        // back in pause, so the loop does not start the full wait again.
        timespec pause = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !kvt_stop_flag.load()) {
        }
        return kvt_stop_flag.load() != 0;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A fixed end on the monotonic clock keeps early wake-ups from lengthening the sleep and
    // changes of the system time from affecting it.
    const int64_t end = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec + (int64_t)ms * 1000000;
    while (!kvt_stop_flag.load()) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = end - ((int64_t)now.tv_sec * 1000000000 + now.tv_nsec);
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        timespec wait = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
        // Readable while the flag is 0 means a leftover from an earlier stop; unless it is
        // cleared, ppoll would return at once each time and the loop would spin.
        if (ppoll(&p, 1, &wait, nullptr) > 0 && !kvt_stop_flag.load())
            kvt_stop_fd_rearm();
    }
    return kvt_stop_flag.load() != 0;
}

int kvt_create_thread(pthread_t *thread, const char *name, void *(*function)(void *), void *argument)
{
    int rc = pthread_create(thread, nullptr, function, argument);
    // pthread_create returns its error number and does not report it in errno, hence strerror(rc).
    if (rc != 0)
        kvt_log(LOG_ERR, "Failed to create %s thread: %s", name, strerror(rc));
    return rc;
}

int kvt_register_thread(const char *)
{
    return -1;
}

int kvt_sys_time_from_tsu_enabled()
{
    return 1;
}

int kvt_killall(int mask, int signal)
{
    char cmd[200];
    kvt_text_buf out(cmd, sizeof cmd);
    out.addf("killall -%i", signal);
    // The table sets the order of the names: mask 0x0A with signal 15 gives "killall -15 kvtctrl
    // httpd httpsd" before the redirection.
    for (const kill_group &group : kill_groups) {
        if ((mask & group.bit) == 0)
            continue;
        for (const char *name : group.names)
            if (name != nullptr)
                out.addf(" %s", name);
    }
    out.add(" > /dev/null 2>&1");
    return kvt_system(cmd);
}

void kvt_kill_processes(int mask)
{
    kvt_killall(mask, SIGTERM);
    // The whole 500 ms even when a signal interrupts the sleep.
    timespec pause = {0, 500 * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    // Runs after the programs had time to end on SIGTERM and before SIGKILL takes the rest, in the
    // calling thread, which waits for it.
    kvt_kill_hook_fn hook = kill_hook.load();
    if (hook != nullptr)
        hook();
    kvt_killall(mask, SIGKILL);
}

void kvt_set_kill_hook(kvt_kill_hook_fn hook)
{
    kill_hook.store(hook);
}

// Error output is discarded, so the returned result is the only sign of a failed remount.
int kvt_remount_flash_rw()
{
    return kvt_system("mount -o remount,rw /mnt/flash  2>/dev/null");
}

int kvt_remount_flash_ro()
{
    return kvt_system("mount -o remount,ro /mnt/flash  2>/dev/null");
}
