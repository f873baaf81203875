// STUB of the clock interface's transportSpecific answer, standing in until
// that module lands (this build reports 0). The clock interface replaces
// this file.
#include "ptp2_msg_services.h"

u8 PTP2_ClockItf_T_getTransportSpecific() { return 0; }
