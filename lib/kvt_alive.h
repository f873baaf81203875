#pragma once
// The heartbeat check: a watched process counts as dead after limit polls in a
// row that saw its counter unchanged.
#include "kvt_tgt.h"

struct kvt_alive_check {
    const char *name;
    i32 (*get_counter)();
    void (*restart)();
    i32 limit;
    i32 seen;      // 0 until the first poll
    i32 last;      // counter at the last poll
    i32 unchanged; // polls in a row without a change
};

// One poll → -1 the first poll; 0 the counter moved; 1 unchanged, below the
// limit; 2 unchanged for limit polls: logged, restarted, count back to 0.
int kvt_check_alive(kvt_alive_check *check);
