#pragma once
// What the spine reads from and hands to the parts around the engine: the
// clock interface's published values, the servo, the HQ filter, the mailbox
// and statistics files and the system-time adjustment. Declared as their
// owners define them; ptp2_pending.cpp holds those not built yet.
#include "kvtptp.h"
#include "ptp2_time.h"

// Clock interface: TSU time and the values it publishes.
int PTP2_ClockItf_T_getTime(PTP2_Time_T *time); // 1, or 0 when the device cannot be read
struct PTP2_ClockItf_Status_T {
    PTP2_Time_T offset_from_master;
    PTP2_Time_T path_delay;
    PTP2_Time_T mean_path_delay;
    PTP2_Time_T delay_asymmetry;
    PTP2_Time_T loop_control_input; // the offset that last entered the servo's loop control
    i16 utc_offset;
    u32 utc_flags; // PTP_FLAG_MSK_LS_ANN, _LS_ANN_NEG, _UTC_VALID
};
void PTP2_ClockItf_T_getStatus(PTP2_ClockItf_Status_T *status);
void PTP2_ClockItf_T_getOwnClockQuality(u8 *clockClass, u8 *clockAccuracy);
void PTP2_ClockItf_T_setOwnClockQuality(u8 clockClass, u8 clockAccuracy);
void PTP2_ClockItf_T_setFixOffset(i32 ns);
void PTP2_ClockItf_T_setPtpTimescaleFlag(u8 on);
void PTP2_ClockItf_T_setTimeSource(u8 source);
void PTP2_ClockItf_T_setTimeIsSet();

// HQ filter.
struct PTP2_HQFilter_Status_T {
    u8 on;
    i32 state; // 2: running
    u32 ocxo_warmed_up;
    char state_text[64];
    double offset_span; // s
    double delay_span;  // s
};
void PTP2_HQFilter_T_getStatus(PTP2_HQFilter_Status_T *status);
// Configuration hook of every reload: on, frequency mode and PDSC.
void PTP2_HQFilter_T_configure(u8 on, i32 frequencyMode, u8 pdsc);
// Limits from the estimated accuracy t (s): maximum and default maximum
// threshold t, fine limit for a warmed-up oscillator t / 10, span limit t,
// maximum path-delay offset (s).
void PTP2_HQFilter_T_setLimits(double t, double maxPathDelayOffset);
// The operator's word that the oscillator has warmed up: warmed-up flag set,
// warm-up count 0, heat-up wait done.
void PTP2_HQFilter_T_setOcxoWarmedUp();

// Mailbox and statistics files.
void check_timescale();
void read_refclock_state();
void check_external_command();
void write_ptp_stats();
void write_ptp_stats_raw(); // the servo, for every offset it processes

// System time.
void adjust_system_time();
void set_initial_time();
