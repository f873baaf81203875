#pragma once
// The clock interface's side of the TSU device: the descriptor of
// /dev/tsudev, the FPGA's version read at start and the TSU time.
#include "kvtptp.h"

#define PTP2_TSU_DEVICE "/dev/tsudev"

// Opens the device read-only → 1, or 0 after a LOG_ERR line.
int PTP2_ClockItf_T_openDevice();
void PTP2_ClockItf_T_closeDevice();
// The descriptor (select() and read() of time stamps), -1 while closed.
int PTP2_ClockItf_T_getDeviceFd();
// 1 when the driver reads time stamps through its receive buffer.
u32 PTP2_ClockItf_T_hasBufferedRead();
