// A program inside a board that uses /dev/tsudev as the daemons do, through
// the device access layer: time read and step, a slew, a bad pointer, two
// threads issuing commands at once, then select() and read() of the time
// stamps the FPGA model is given after "ready" is printed.
//
//   tsudev_probe N     expects the sequence ids 1..N
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kvt_dev.h"
#include "kvt_log.h"
#include "ptp_krva_hw.h"

const char *const kvt_program_name = "tsudev_probe";

namespace {

int fail(const char *what)
{
    std::printf("FAIL %s (errno %d %s)\n", what, errno, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int want = argc > 1 ? std::atoi(argv[1]) : 3;
    int fd = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
    if (fd < 0)
        return fail("open /dev/tsudev");

    PTP2_Time_T t{};
    if (kvt_dev_ioctl(fd, TSU_IOC_GET_TIME, &t) != 0)
        return fail("GET_TIME");
    PTP2_Time_T step = t;
    step.seconds_ += 100;
    if (kvt_dev_ioctl(fd, TSU_IOC_SET_TIME, &step) != 0)
        return fail("SET_TIME");
    PTP2_Time_T after{};
    if (kvt_dev_ioctl(fd, TSU_IOC_GET_TIME, &after) != 0)
        return fail("GET_TIME after the step");
    if (after.seconds_ < t.seconds_ + 100 || after.seconds_ > t.seconds_ + 102)
        return fail("the step did not take");
    ptp_krva_hw_offset off{};
    off.offset.nanoseconds_ = 1000;
    off.offset.positive_ = 1;
    off.time_span = 950;
    if (kvt_dev_ioctl(fd, TSU_IOC_SET_OFFSET, &off) != 0)
        return fail("SET_OFFSET");
    errno = 0;
    if (kvt_dev_ioctl(fd, TSU_IOC_GET_TIME, reinterpret_cast<void *>(8)) != -1 || errno != EFAULT)
        return fail("a bad pointer did not give EFAULT");

    // Two threads, one descriptor each, commands at once.
    std::atomic<int> errors{0};
    auto hammer = [&] {
        int f = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
        if (f < 0) {
            errors++;
            return;
        }
        for (int i = 0; i < 300; i++) {
            PTP2_Time_T x{};
            if (kvt_dev_ioctl(f, TSU_IOC_GET_TIME, &x) != 0 || kvt_dev_ioctl(f, TSU_IOC_SET_OFFSET, &off) != 0)
                errors++;
        }
        kvt_dev_close(f);
    };
    std::thread a(hammer), b(hammer);
    a.join();
    b.join();
    if (errors)
        return fail("commands from two threads");

    // The other opens emptied the ring; from here on every stamp counts.
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<u16> seqs;
    while (static_cast<int>(seqs.size()) < want) {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        timeval tv{10, 0};
        int n = select(fd + 1, &r, nullptr, nullptr, &tv);
        if (n != 1)
            return fail("select timed out");
        PTP2_TimeStamp_T recs[16];
        ssize_t got = kvt_dev_read(fd, recs, sizeof recs);
        if (got < 0 && errno == EAGAIN)
            continue;
        if (got <= 0 || got % 32)
            return fail("read");
        for (ssize_t i = 0; i < got / 32; i++) {
            if (recs[i].port_number_ != 1 || recs[i].aging_ != 100)
                return fail("record fields");
            seqs.push_back(recs[i].sequence_id_);
        }
    }
    for (int i = 0; i < want; i++)
        if (seqs[i] != i + 1)
            return fail("sequence ids");
    kvt_dev_close(fd);
    std::printf("ok %d stamps\n", want);
    return 0;
}
