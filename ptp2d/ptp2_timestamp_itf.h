#pragma once
// The hardware time-stamp queue: reads PTP2_TimeStamp_T records from the TSU
// device into the daemon's one time-stamp handler and answers the message
// layer's lookups (ptp2_msg_services.h, ptp2_port_services.h).
//
// The lookup and the ageing pass live in a file of their own, so that tests
// of the message layer can stand in for them without the rest.
#include "ptp2_timestamp_handler.h"

#define PTP2_TS_READ_RECORDS 150      // records per buffered read()
#define PTP2_TS_MAX_READS 5           // buffered reads per lookup
#define PTP2_TS_CLEANUP_RECORDS 255   // one drain at a re-initialisation
#define PTP2_TS_WAIT_US 5000          // wait for the stamp of a frame just sent
#define PTP2_TS_MISSES_BEFORE_RESET 11

void PTP2_TimestampItf_T_init();
void PTP2_TimestampItf_T_cleanup();
void PTP2_TimestampItf_T_destroy();
// Takes ownership of a heap record (destroyed when the stack does not run).
void PTP2_TimestampItf_T_push(PTP2_TimeStamp_T *record);
// Moves what the driver holds into the handler; wait 1 first waits up to
// 5 ms for the device to become readable (single-record mode always waits).
// The number of records read.
int PTP2_TimestampItf_T_fetch(u8 wait);
// The handler under its semaphore: lookup and ageing.
int PTP2_TimestampItf_T_lookup(PTP2_TimeStamp_T *key);
void PTP2_TimestampItf_T_ageAll();
int PTP2_TimestampItf_T_size();
u8 PTP2_TimestampItf_T_isInitialised();
// Consecutive lookups without a match since the last hit or reset.
u32 PTP2_TimestampItf_T_misses();
// Counts a lookup's result: a hit clears the count, the eleventh miss in a
// row resets the TSU's interrupt logic and clears it.
void PTP2_TimestampItf_T_countResult(u8 found);
