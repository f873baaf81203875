#pragma once
// kvtctrl's use of /dev/tsudev: opening it, the FPGA's version, the capture
// inputs, the pulse outputs and the per-second handling of the PTP state.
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
// Acts on the PTP state record read in this second.
void process_ptp_state();
