#pragma once
// kvtctrl's use of /dev/tsudev: opening it, the FPGA's version, the capture
// inputs, the pulse outputs and the per-second handling of the PTP state.
#include "kvt_host_blocks.h"
#include "kvt_shm.h"
#include "kvt_tgt.h"
#include "kvtptphw.h"

// Read once at start-up.
extern FPGA_VER_INFO ctrl_fpga_info;

// Opens /dev/tsudev once and reads the FPGA's version → 1, or 0 (logged).
int open_tsudev();
void set_ucap_inversion();
void check_pulse_shift_supp();
// Sends the TSU configuration's "UCAP input for PPS" to the FPGA.
void set_pps_cap_src();
void set_tsu_outputs();
// The TSU reports free-running (at every stop of the PTP daemon); nothing
// while /dev/tsudev is not open.
void set_tsu_free_running();
// Acts on the PTP state record read in this second (ctrl.ptp_state).
void process_ptp_state();

// Steps of process_ptp_state.
// → the ioctl's result, 0 when nothing was sent, -1 when the TSU time cannot be read.
int set_leap_second(const PTP_STATE &state);
void apply_host_time_offset(kvt_ptp_state *record, const HOST_TIME_OFFSET &host);
void slew_tsu_time(i32 offset_ns);
// → 1 stepped, 0 the TSU time could not be read (nothing set).
int step_tsu_time(i32 offset_ns);
void check_sync_state(kvt_ptp_state *record);
// Writes control word 0 + step (clamped to the DAC's range) and reads it back.
void adjust_osc_dac(i32 step);
void set_tsu_time_status_masks(const DRAV_TIME_STATUS_X_MASKS &masks);

// The daemon's DAC total starts anew: at every start and stop of the daemon.
void forget_dac_total();
// Forgets everything last sent to the driver (tests).
void reset_tsu_steering();
