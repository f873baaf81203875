#pragma once
// Fixed texts for PTP values in log lines, status files and the console. Each
// returns a constant text; none allocates.
#include <cstddef>

#include "kvt_tgt.h"
#include "kvtptp.h"

const char *kvt_port_state_name(int state);       // "UNINITIALIZED" .. "SLAVE", else "N/A"
const char *kvt_net_protocol_name(int protocol);  // "Reserved" .. "PROFINET", else "** invalid **"
const char *kvt_delay_mech_name(int mechanism);   // "E2E", "P2P", else "** invalid **"
const char *kvt_ptp_role_name(int role);          // "Multicast Slave" .. "V1 Slave", else "** invalid **"
const char *kvt_time_source_name(int code);       // IEEE 1588 timeSource, else "not defined"

// "%c%li.%09li": '+' when both parts are 0 or more, else '-', then the absolute
// seconds and nanoseconds → characters written (never past size).
int kvt_signed_ts_to_str(char *dst, size_t size, const NANO_TIME *value);

// Leap second of the PTP state flags word: -1 a deletion announced (0x10),
// +1 an insertion announced (0x08), else 0.
int kvt_leap_indicator(u32 ptp_state_flags);
