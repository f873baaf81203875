#pragma once
// The door every received PTP frame passes before any handler sees it: the
// common header is checked against the bytes received, the port and the
// clock, and the message goes to the handler of its messageType.
#include "ptp2_ptp_messages.h"
#include "ptp2_unicast.h"

struct PTP2_FrameAnalyser_T {
    PTP2_Port_T *port;
    PTP2_PTPMessages_T messages_;
    PTP2_Unicast_T unicast_; // signaling: the unicast negotiation with the master
};

void PTP2_FrameAnalyser_T_init(PTP2_FrameAnalyser_T *analyser, PTP2_Port_T *port);
void PTP2_FrameAnalyser_T_cleanup(PTP2_FrameAnalyser_T *analyser);
// 1 when the message went to a handler (which owns it), 0 when it was
// discarded and freed.
int PTP2_FrameAnalyser_T_analyse(PTP2_FrameAnalyser_T *analyser, PTP2_Message *msg);

// Port services the analyser uses besides those of the message handler.
u32 PTP2_Port_T_getV1Mode(const PTP2_Port_T *port); // 0 on, 1 off, 2 automatic
// A version 1 peer was heard: restart the 60-s version 1 timer, mark the peer seen.
void PTP2_Port_T_noteV1Peer(PTP2_Port_T *port);

#define PTP2_V1_MODE_ON 0
#define PTP2_V1_MODE_OFF 1
#define PTP2_V1_MODE_AUTO 2
