/*
 * Simulates the time-stamp unit behind the device access calls, with one process-wide object
 * holding the clock model, the queued records and the ioctl trace. Tests set the model and queue
 * records; the stack opens the device and reaches the same object through an eventfd, whose
 * readable state is renewed whenever a function here changes the queue. Setting the time or an
 * offset moves only the phase of the model, so a frequency error keeps acting afterwards.
 * System-clock calls are refused from static initialisation on, and the stack itself is started at
 * most once per process.
 */
#include "clock_fake_tsu.h"

#include "kvt_dev.h"
#include "kvt_sysclock.h"
#include "ptp2_api.h"
#include "ptp2_time.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

std::recursive_mutex mu;
int event_fd = -1;

// Callers hold mu, since this reads the queue and the descriptor without locking.
void updateReadable()
{
    // Before the first open there is nothing to signal, and an open empties the queue anyway.
    if (event_fd < 0)
        return;
    u64 v = 0;
    // Drain, then raise again while records wait.
    while (::read(event_fd, &v, sizeof v) == (ssize_t)sizeof v) {
    }
    // The drain has set the counter to zero. Writing 1 makes the descriptor readable however many
    // records wait, as it signals a state and not a count.
    if (!fakeTsu().records.empty()) {
        v = 1;
        (void)::write(event_fd, &v, sizeof v);
    }
}

} // namespace

FakeTsu &fakeTsu()
{
    static FakeTsu tsu;
    return tsu;
}

// The frequency error grows from true time 0, not from the last step. With phase 0 and 2000 ppb, a
// true time of 1 s reads as 1 s plus 2000 ns.
i64 FakeTsu::tsuNs(i64 atTrueNs) const
{
    return atTrueNs + phaseNs + (i64)((double)atTrueNs * frequencyPpb / 1e9);
}

void FakeTsu::push(const PTP2_TimeStamp_T &record)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    records.push_back(record);
    updateReadable();
}

// Clears the trace, the queue and the read sizes. The clock model, the version string and the
// count of system-clock calls keep their values, so a test that depends on those sets them itself.
void FakeTsu::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    calls.clear();
    records.clear();
    readSizes.clear();
    failGetTime = false;
    updateReadable();
}

// The time type holds a magnitude and a sign: -1001 ns becomes 0 s, 1001 ns, not positive. Zero
// counts as positive.
PTP2_Time_T timeFromNs(i64 ns)
{
    PTP2_Time_T t;
    const u64 m = (u64)(ns < 0 ? -ns : ns);
    PTP2_Time_T_set(&t, m / 1000000000ull, (u32)(m % 1000000000ull), ns >= 0);
    return t;
}

i64 nsFromTime(const PTP2_Time_T &t)
{
    const i64 m = (i64)t.seconds_ * 1000000000ll + t.nanoseconds_;
    return t.positive_ ? m : -m;
}

std::vector<std::string> traceNames()
{
    std::vector<std::string> names;
    for (const TsuCall &c : fakeTsu().calls) {
        switch (c.request) {
        case TSU_IOC_GET_TIME: names.push_back("GET_TIME"); break;
        case TSU_IOC_SET_TIME: names.push_back("SET_TIME"); break;
        // The span is part of the name, so comparing traces also checks how long a correction is
        // spread.
        case TSU_IOC_SET_OFFSET: names.push_back("SET_OFFSET " + std::to_string(c.span)); break;
        case TSU_IOC_RESET_INTERRUPT: names.push_back("RESET_INTERRUPT"); break;
        case TSU_IOC_GET_HWINFO: names.push_back("GET_HWINFO"); break;
        case TSU_IOC_SET_ASYMMETRY: names.push_back("SET_ASYMMETRY"); break;
        default: names.push_back("ioctl " + std::to_string(c.request)); break;
        }
    }
    return names;
}

// ---- the device access layer -----------------------------------------------

std::string kvt_dev_node_path(const char *path) { return path; }

// There is one descriptor for all openers: a second open returns the same eventfd, and one close
// ends it for everyone.
int kvt_dev_open(const char *path, int)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (std::strcmp(path, "/dev/tsudev") != 0) {
        errno = ENOENT;
        return -1;
    }
    if (event_fd < 0)
        event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    fakeTsu().records.clear(); // every open empties the ring
    updateReadable();
    return event_fd;
}

ssize_t kvt_dev_read(int fd, void *buf, size_t count)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    FakeTsu &tsu = fakeTsu();
    // The test for a negative fd is needed because event_fd is -1 while the device is closed, and
    // an fd of -1 would otherwise match it.
    if (fd != event_fd || fd < 0) {
        errno = EBADF;
        return -1;
    }
    // Only whole records are delivered. With 160 queued and room for 150, the first read takes 150
    // and the next 10; a buffer smaller than one record gets EAGAIN, just like an empty queue.
    const size_t n = std::min(count / sizeof(PTP2_TimeStamp_T), tsu.records.size());
    if (n == 0) {
        errno = EAGAIN;
        return -1;
    }
    std::memcpy(buf, tsu.records.data(), n * sizeof(PTP2_TimeStamp_T));
    tsu.records.erase(tsu.records.begin(), tsu.records.begin() + (long)n);
    tsu.readSizes.push_back(n);
    updateReadable();
    return (ssize_t)(n * sizeof(PTP2_TimeStamp_T));
}

int kvt_dev_ioctl(int fd, unsigned long request, unsigned long arg)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    FakeTsu &tsu = fakeTsu();
    if (fd != event_fd || fd < 0) {
        errno = EBADF;
        return -1;
    }
    TsuCall call{request, {}, 0};
    PTP2_Time_T_init(&call.time);
    int rc = 0;
    switch (request) {
    case TSU_IOC_GET_HWINFO: {
        FPGA_VER_INFO info{};
        // The struct starts zeroed, so a shorter version is terminated; one that fills ver_string
        // is cut there and has no terminator.
        std::memcpy(info.ver_string, tsu.version.c_str(), std::min(tsu.version.size(), sizeof info.ver_string));
        info.version = 0x31;
        info.intf_version = 0x02;
        std::memcpy(reinterpret_cast<void *>(arg), &info, sizeof info);
        break;
    }
    case TSU_IOC_GET_TIME:
        // The break leaves only the switch, so a failed request is still added to the trace, and
        // the caller's time is not written.
        if (tsu.failGetTime) {
            errno = EIO;
            rc = -1;
            break;
        }
        call.time = timeFromNs(tsu.tsuNs(tsu.trueNs));
        std::memcpy(reinterpret_cast<void *>(arg), &call.time, sizeof call.time);
        break;
    case TSU_IOC_SET_TIME:
        std::memcpy(&call.time, reinterpret_cast<const void *>(arg), sizeof call.time);
        // Shifts the phase by the difference between the wanted and the present reading, so the
        // clock shows exactly the set value at the current true time.
        tsu.phaseNs += nsFromTime(call.time) - tsu.tsuNs(tsu.trueNs);
        break;
    case TSU_IOC_SET_OFFSET: {
        // The FPGA retards the TSU by a positive correction; the model
        // applies it whole.
        ptp_krva_hw_offset o;
        std::memcpy(&o, reinterpret_cast<const void *>(arg), sizeof o);
        call.time = o.offset;
        call.span = o.time_span;
        tsu.phaseNs -= nsFromTime(o.offset);
        break;
    }
    // Other requests succeed without effect but still appear in the trace.
    default:
        break;
    }
    tsu.calls.push_back(call);
    return rc;
}

int kvt_dev_close(int fd)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (fd != event_fd || fd < 0) {
        errno = EBADF;
        return -1;
    }
    ::close(event_fd);
    // From here on the old descriptor number is refused with EBADF until the next open creates a
    // new eventfd.
    event_fd = -1;
    return 0;
}

namespace {

// The servo adjusts the system clock after steps and once a minute: here
// the calls are counted and refused, so that no test touches this machine's
// clock.
int refuseAdjtimex(struct timex *)
{
    ++fakeTsu().systemClockCalls;
    errno = EPERM;
    return -1;
}
int refuseClockSettime(clockid_t, const struct timespec *)
{
    ++fakeTsu().systemClockCalls;
    errno = EPERM;
    return -1;
}
int refuseSettimeofday(const struct timeval *, const struct timezone *)
{
    ++fakeTsu().systemClockCalls;
    errno = EPERM;
    return -1;
}
const kvt_sysclock_ops kRefusingClock = {refuseAdjtimex, refuseClockSettime, refuseSettimeofday};

// The constructor runs before main, so the refusing calls are in place before the first test. The
// table has static storage and outlives every use through the stored pointer.
struct InstallRefusingClock {
    InstallRefusingClock() { kvt_sysclock_set_ops(&kRefusingClock); }
} installRefusingClock;

} // namespace

bool startStackInOwnNetns()
{
    // -1 means not tried, 0 failed and 1 running. It is set to 0 before the first step, so each
    // early return leaves a remembered failure and later callers skip at once instead of trying
    // again.
    static int started = -1;
    if (started >= 0)
        return started == 1;
    started = 0;
    // This moves only the calling thread; threads and sockets created later belong to the new
    // namespace. It must therefore come before the stack's initialisation.
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    // The loopback link of the new namespace, for datagrams to ourselves.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
        return false;
    // The present flags are read first, so that IFF_UP is added without clearing the others.
    ifr.ifr_flags = (short)(ifr.ifr_flags | IFF_UP);
    const bool up = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    if (!up)
        return false;
    if (!PTP2_Api_T_init(0))
        return false;
    PTP2_Api_T_setRunning(1);
    started = 1;
    return true;
}
