// One line of the PTP state record for the convergence runs: the port
// state, the offset from master and the mean path delay in nanoseconds.
#include "kvt_log.h"
#include "kvt_shm.h"

#include <cstdio>

const char *const kvt_program_name = "kvt_sync_probe";

namespace {

long long nanoseconds(const NANO_TIME &t) { return (long long)t.secs * 1000000000LL + t.nano_secs; }

} // namespace

int main()
{
    kvt_shm_init();
    kvt_ptp_state record;
    if (kvt_shm_read_ptp_state(&record) < 0 || record.valid != 1) {
        std::printf("0 0 0\n");
        return 1;
    }
    std::printf("%u %lld %lld\n", record.ptp_state.port_state, nanoseconds(record.ptp_state.offset),
                nanoseconds(record.ptp_state.mean_path_delay));
    return 0;
}
