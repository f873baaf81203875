// Prints the PTP state record of shared memory as one line of key=value pairs,
// for the daemon's board tests.
#include "kvt_log.h"
#include "kvt_shm.h"

#include <cstdio>

const char *const kvt_program_name = "ptp_state_probe";

int main()
{
    kvt_shm_init();
    kvt_ptp_state record;
    if (kvt_shm_read_ptp_state(&record) < 0)
        return 1;
    bool zero = true;
    for (size_t i = 0; i < sizeof record; ++i)
        zero = zero && reinterpret_cast<const unsigned char *>(&record)[i] == 0;
    printf("counter=%d valid=%u version=%u port_state=%u flags=0x%X nw_prot=%u zero=%d\n",
           (int)kvt_shm_get_ptp_state_idx(), record.valid, record.ptp_state.ptp_prot_version,
           record.ptp_state.port_state, record.ptp_state.flags, record.ptp_state.nw_prot, zero ? 1 : 0);
    return 0;
}
