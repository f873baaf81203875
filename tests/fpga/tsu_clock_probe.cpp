// Steps and slews the TSU through /dev/tsudev, as the daemons do:
//   tsu_clock_probe step-ahead NS          SET_TIME to CLOCK_REALTIME + NS
//   tsu_clock_probe slew NSEC POSITIVE SPAN_MS   SET_OFFSET
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kvt_dev.h"
#include "ptp_krva_hw.h"

// Opens the TSU device, issues the one ioctl chosen by the first argument and reports the outcome
// as the exit status: 2 for too few arguments, 1 for a failed open, a failed ioctl or an unknown
// command, 0 for success.
const char *const kvt_program_name = "tsu_clock_probe";

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    int fd = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
    if (fd < 0) {
        std::perror("open");
        return 1;
    }
    int rc = 0;
    if (std::strcmp(argv[1], "step-ahead") == 0) {
        long long ahead = std::atoll(argv[2]);
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // Summed in nanoseconds so the carry works out: 10 s 900000000 ns plus 200000000 gives 11
        // s 100000000 ns. The sum must not be negative, since both fields are unsigned.
        long long t = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec + ahead;
        PTP2_Time_T v{};
        v.seconds_ = static_cast<u64>(t / 1000000000LL);
        v.nanoseconds_ = static_cast<u32>(t % 1000000000LL);
        v.positive_ = 1;
        rc = kvt_dev_ioctl(fd, TSU_IOC_SET_TIME, &v);
    } else if (std::strcmp(argv[1], "slew") == 0 && argc == 5) {
        ptp_krva_hw_offset o{};
        // The direction comes from positive_, not from a sign here; base 0 also accepts hex.
        o.offset.nanoseconds_ = static_cast<u32>(std::strtoul(argv[2], nullptr, 0));
        o.offset.positive_ = static_cast<u8>(std::atoi(argv[3]));
        o.time_span = static_cast<u32>(std::strtoul(argv[4], nullptr, 0));
        rc = kvt_dev_ioctl(fd, TSU_IOC_SET_OFFSET, &o);
    } else {
        rc = -1;
    }
    if (rc != 0)
        std::perror(argv[1]);
    kvt_dev_close(fd);
    return rc == 0 ? 0 : 1;
}
