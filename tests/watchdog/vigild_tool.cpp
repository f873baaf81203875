// Test tool for the watchdog checks inside a board: plays kvtctrl's heartbeat
// and reads the segments' counters.
//   vigild_tool beat             one control-state write
//   vigild_tool idx ctrl|watchdog  the write counter
//   vigild_tool badseg KEY SIZE  create a segment of a wrong size
//   vigild_tool rmseg KEY        remove a segment
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "kvt_log.h"
#include "kvt_shm.h"

const char *const kvt_program_name = "vigild_tool";

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "beat") == 0) {
        kvt_shm_init();
        kvt_ctrl_state state;
        memset(&state, 0, sizeof state);
        state.osc_dac = 2048;
        return kvt_shm_write_ctrl_state(&state) == 0 ? 0 : 1;
    }
    if (argc >= 3 && strcmp(argv[1], "idx") == 0) {
        kvt_shm_init();
        if (strcmp(argv[2], "ctrl") == 0)
            printf("%d\n", kvt_shm_get_ctrl_state_idx());
        else
            printf("%d\n", kvt_shm_get_watchdog_info_idx());
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "badseg") == 0)
        return shmget(atoi(argv[2]), static_cast<size_t>(atoi(argv[3])), IPC_CREAT | 0666) >= 0 ? 0 : 1;
    if (argc >= 3 && strcmp(argv[1], "rmseg") == 0) {
        int id = shmget(atoi(argv[2]), 0, 0);
        return id >= 0 && shmctl(id, IPC_RMID, nullptr) == 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: vigild_tool beat | idx ctrl|watchdog | badseg KEY SIZE | rmseg KEY\n");
    return 2;
}
