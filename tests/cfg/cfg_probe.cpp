// Test tool for the configuration store inside a board, on the real /config:
//   cfg_probe load    kvt_cfg_load_all as the programs call it, then the results
#include <cstdio>
#include <cstring>

#include "kvt_cfg.h"
#include "kvt_log.h"

const char *const kvt_program_name = "cfg_probe";

int main(int argc, char **argv)
{
    if (argc < 2 || strcmp(argv[1], "load") != 0) {
        fprintf(stderr, "usage: cfg_probe load\n");
        return 2;
    }
    int global = kvt_cfg_load_global(0, nullptr);
    int network = kvt_cfg_load_network(0, nullptr);
    const kvt_cfg_slot *slot = kvt_cfg_get_slot(0);
    char slave[KVT_CFG_VALUE_LEN];
    kvt_cfg_get_value(0, KVT_G01_PTP_IS_SLAVE, slave, sizeof slave);
    printf("global %d\nnetwork %d\nrole %d\nslave_text %s\nttl %d\nsshd_disabled %d\n", global, network,
           slot->global.ptp_cfg_info.settings.ptp_role, slave, slot->network.ttl, slot->network.sshd_disabled);
    return 0;
}
