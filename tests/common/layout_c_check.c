/* The shared headers must compile as plain C, as the driver includes them. */
#include "ptp_krva_hw.h"

int kvt_layout_c_timestamp_size(void) { return (int)sizeof(PTP2_TimeStamp_T); }
