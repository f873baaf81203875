#pragma once
// vigild: keeps kvtctrl alive. Once a second it writes its own heartbeat and
// checks kvtctrl's; after 20 checks without a change it restarts kvtctrl.
#include "kvt_alive.h"

#define VIGILD_VERSION "v1.13"

enum {
    VIGILD_CTRL_LIMIT = 20,       // checks without a change before kvtctrl counts as dead
    VIGILD_RESTART_PAUSE_S = 60,  // pause after a restart: no heartbeat, no checks
};

// The watch record on kvtctrl's control-state counter.
extern kvt_alive_check vigild_ctrl_check;

// The restart action: stop kvtctrl, start it again, put back the time-scale
// mailbox files, run tsu_set_time, pause.
void vigild_restart_ctrl();
// atexit handler: logs and returns, so exit() finishes with its own code.
void vigild_exit_handler();
// 1 when "ps | grep "name" | grep -v grep" finds the name, else 0. Only plain
// program names are looked up: anything else never reaches the shell.
int vigild_process_running(const char *name);
// One pass of the loop: heartbeat, then the check of kvtctrl.
int vigild_poll();
// → 0 when the stop flag ends the loop; a failed attach ends the process with exit code 1.
int vigild_main();

// Sleeps seconds, ending early only for the stop flag (SIGHUP does not cut it
// short). Tests replace it to run the loop without waiting.
using vigild_sleep_fn = void (*)(int seconds);
vigild_sleep_fn vigild_set_sleep(vigild_sleep_fn fn);
