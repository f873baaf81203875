/* The host blocks must compile as plain C, as every shared header does. */
#include "kvt_host_blocks.h"

int kvt_host_blocks_c_sizes(void)
{
    return (int)(sizeof(ENABLE_FLAGS) + sizeof(POUT_SETTINGS) + sizeof(POUT_INFO) + sizeof(POUT_INFO_IDX) +
                 sizeof(IRIG_SETTINGS) + sizeof(IRIG_INFO));
}
