/* The PTP configuration and status blocks compile as plain C too. */
#include "kvt_host_blocks.h"

int kvt_host_status_c_sizes(void)
{
    return (int)(sizeof(TZDL) + sizeof(PTP_CFG_INFO) + sizeof(PTP_UC_MASTER_INFO) + sizeof(PTP_POWER_PROFILE_CFG) +
                 sizeof(IP4_SETTINGS) + sizeof(PTP_STATE));
}
