// STUB of the clock interface's TSU time, standing in until that module
// lands: the time reads as zero and transportSpecific as 0. The clock
// interface replaces this file.
#include "ptp2_msg_services.h"

int PTP2_ClockItf_T_getTime(PTP2_Time_T *t)
{
    *t = PTP2_Time_T{};
    t->positive_ = 1;
    return 0;
}

u8 PTP2_ClockItf_T_getTransportSpecific() { return 0; }
