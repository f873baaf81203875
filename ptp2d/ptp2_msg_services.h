#pragma once
// What the message layer asks of the clock interface, the hardware time-stamp
// queue and the UDP port interface.
#include "ptp2_message.h"
#include "ptp_krva_hw.h"

// Current TSU time (positive). 1 when the device answered.
int PTP2_ClockItf_T_getTime(PTP2_Time_T *t);
// 1 makes messages over UDP/IPv4 carry transportSpecific 1 (and pads Sync and
// Delay_Req for version 1 hardware); this build reports 0.
u8 PTP2_ClockItf_T_getTransportSpecific();
// The stamp of the frame the key names: wait 1 for a frame this port just sent.
u8 PTP2_TimestampItf_T_getTimestamp(PTP2_TimeStamp_T *key, u8 wait);
// Sends one message to its peer address.
void PTP2_PortItf_T_send(u16 port, PTP2_Message *msg, u8 unicast);
