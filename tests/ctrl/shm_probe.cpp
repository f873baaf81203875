// Test tool inside a board: prints the write counters of the control state,
// the PTP state and vigild's record, and the control state's DAC word.
#include "kvt_log.h"
#include "kvt_shm.h"

#include <cstdio>

const char *const kvt_program_name = "kvtctrl_shm_probe";

int main()
{
    kvt_shm_init();
    kvt_ctrl_state state{};
    kvt_shm_read_ctrl_state(&state);
    printf("ctrl %d ptp %d watchdog %d dac %u\n", kvt_shm_get_ctrl_state_idx(), kvt_shm_get_ptp_state_idx(),
           kvt_shm_get_watchdog_info_idx(), state.osc_dac & 0xFFFF);
    return 0;
}
