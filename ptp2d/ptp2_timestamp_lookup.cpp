// The message layer's entries into the hardware time-stamp queue. Nothing
// else belongs in this file: tests of the message layer replace it whole.
#include "ptp2_msg_services.h"
#include "ptp2_port_services.h"
#include "ptp2_timestamp_itf.h"

u8 PTP2_TimestampItf_T_getTimestamp(PTP2_TimeStamp_T *key, u8 wait)
{
    if (!PTP2_TimestampItf_T_isInitialised())
        return 0;
    PTP2_TimestampItf_T_fetch(wait);
    const u8 found = PTP2_TimestampItf_T_lookup(key) ? 1 : 0;
    PTP2_TimestampItf_T_countResult(found);
    return found;
}

// Every caller runs on the protocol thread, as the lookups do.
void PTP2_TimestampItf_T_age(u16) { PTP2_TimestampItf_T_ageAll(); }
