#pragma once
// The UDP/IPv4 port interface of the unicast builds: the event socket (319)
// and the general socket (320), the "receive" thread that queues every
// datagram as a frame-received event, and the send path
// (PTP2_PortItf_T_send, ptp2_msg_services.h, in a file of its own so that
// tests of the message layer can stand in for it).
#include "ptp2_message.h"

#define PTP2_EVENT_PORT 319
#define PTP2_GENERAL_PORT 320
#define PTP2_RECEIVE_MAX 1000   // longer datagrams are cut
#define PTP2_PAD_LENGTH 124     // padded Sync and Delay_Req, for version 1 hardware

// Set by the start-up before PTP2_PortItf_T_Init.
void PTP2_PortItf_T_setDscp(u8 dscp);
void PTP2_PortItf_T_Init();
void PTP2_PortItf_T_reinit();
void PTP2_PortItf_T_exit();
int PTP2_PortItf_T_eventSocket();
int PTP2_PortItf_T_generalSocket();
// The receive path, for the thread and the tests.
void PTP2_PortItf_T_receive(int fd);
void PTP2_PortItf_T_postFrame(u16 port, u16 protocol, u8 *buffer, u32 length, u8 *header, u32 ptpLength,
                              const PTP2_PortAddress_T *peer);
