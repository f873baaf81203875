// Test tool inside a board: prints the write counters of the control state,
// the PTP state and vigild's record, the control state's DAC word and the
// main fields of the PTP state record.
#include "kvt_log.h"
#include "kvt_shm.h"

#include <cstdio>

const char *const kvt_program_name = "kvtctrl_shm_probe";

int main()
{
    kvt_shm_init();
    kvt_ctrl_state state{};
    kvt_shm_read_ctrl_state(&state);
    kvt_ptp_state ptp{};
    kvt_shm_read_ptp_state(&ptp);
    printf("ctrl %d ptp %d watchdog %d dac %u port_state %u flags 0x%x utc_offset %d dac_step %d pending %u\n",
           kvt_shm_get_ctrl_state_idx(), kvt_shm_get_ptp_state_idx(), kvt_shm_get_watchdog_info_idx(),
           state.osc_dac & 0xFFFF, ptp.ptp_state.port_state, ptp.ptp_state.flags, ptp.ptp_state.utc_offset,
           ptp.dac_step, ptp.pending_events);
    return 0;
}
