#pragma once
// The daemon's spine: start-up, the service threads "timer", "check state",
// "update status" and "init parameter", the configuration reload, the
// once-a-second PTP state record and the ordered stop.
#include "kvtptp.h"
#include "ptp2_time.h"

#include <atomic>
#include <cstddef>
#include <ctime>

// The program entry's work; main() returns its result.
int ptp2_daemon_main();

// Set while a path delay is awaited: 1 at start and after each port-state
// change; the servo clears it once it has its path delays.
extern std::atomic<u8> ptp2_found_path_delay;
// Set whenever a port-state change is logged; read and cleared by the servo.
extern std::atomic<u8> ptp2_port_state_changed;

void reload_configuration();
void reload_config_and_parameters();
void start_init_parameter_thread();
void setup_unicast_slave();
void setup_multicast_parameters();
// Adds the oscillator DAC step request to the running total the record
// carries and publishes the record at once.
void set_shm_dac_diff(i32 step, const char *tag);
// Wakes the protocol thread once.
void ptp2_post_main_semaphore();
u32 is_time_valid();
u8 ns_to_clock_accuracy(i64 ns);

// Pure parts of the above, for the tests.
// 1 when the system time is above a year after the epoch and either no path
// delay is awaited or the node is not slave-only.
u32 ptp2_time_valid(time_t now, u8 awaitingPathDelay, u8 slaveOnly);
// DSCP from the configured value: its low 8 bits, kept when 1..64, else 0.
u8 ptp2_dscp_from_config(long value);
// "eth1", or "eth1.<id>" with VLAN on; 0 when the VLAN ID is no 12-bit value
// or the name does not fit (dst then holds the plain name).
int ptp2_interface_name(char *dst, size_t size, long vlanEnabled, long vlanId);
// 1 when the leading number of a kernel release text is above 2.
int ptp2_support_usleep(const char *release);
void time_to_nano_time(NANO_TIME *out, const PTP2_Time_T *t);
