// STUB of the UDP port interface's send, standing in until that module
// lands: nothing leaves. The port interface replaces this file.
#include "ptp2_msg_services.h"

void PTP2_PortItf_T_send(u16, PTP2_Message *, u8) {}
