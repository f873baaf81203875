// The clock interface's transportSpecific answer: this build reports 0.
// Nothing else belongs in this file: tests of the message layer replace it.
#include "ptp2_msg_services.h"

u8 PTP2_ClockItf_T_getTransportSpecific() { return 0; }
