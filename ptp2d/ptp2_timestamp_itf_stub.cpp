// STUB of the hardware time-stamp queue, standing in until that module
// lands: no stamp is ever found, and ageing has nothing to age. The queue
// replaces this file.
#include "ptp2_msg_services.h"
#include "ptp2_port_services.h"

u8 PTP2_TimestampItf_T_getTimestamp(PTP2_TimeStamp_T *, u8) { return 0; }
void PTP2_TimestampItf_T_age(u16) {}
