// kvtctrl's host link. The host protocol over /dev/kvtclock0 is not in this
// program yet: the calls of the frame are here, and only what needs no host
// node is done (the LAN interface block).
#include "ctrl_host.h"

#include "kvt_log.h"
#include "kvt_netif.h"
#include "kvt_proc.h"

#include <cstring>
#include <unistd.h>

int init_host_settings()
{
    return 0;
}

void setup_lan_if_info(LAN_IF_INFO *block, const char *name)
{
    memset(block, 0, sizeof *block);
    block->type = LAN_IF_TYPE_PTP;
    block->flags = 0x0005;
    int rc = kvt_netif_get_valid_mac(name, block->mac_addr);
    if (rc != 0)
        kvt_log(LOG_ERR, "Error: setup_lan_if_info failed to get valid MAC address from interface %s, rc: %i", name,
                rc);
}

void init_host_data_blocks(const kvt_cfg_slot *)
{
}

void deinit_host_status()
{
}

void *pci_updater_thread(void *)
{
    kvt_register_thread("PCI updater");
    while (!kvt_stop_flag)
        usleep(100000);
    return nullptr;
}
