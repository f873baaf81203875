/*
 * Compares a process's counter with its value at the previous poll and acts after limit unchanged
 * polls: with limit 3, two stalled polls return 1 and the third logs, restarts and returns 2.
 */
#include "kvt_alive.h"

#include "kvt_log.h"

int kvt_check_alive(kvt_alive_check *check)
{
    i32 n = check->get_counter();
    int result;
    if (!check->seen) {
        result = -1;
    } else if (n != check->last) {
        check->unchanged = 0;
        result = 0;
    } else if (++check->unchanged < check->limit) {
        result = 1;
    } else {
        kvt_log(LOG_WARNING, "%s seems dead: %i, restarting %s ...", check->name, check->unchanged, check->name);
        if (check->restart != nullptr)
            check->restart();
        check->unchanged = 0;
        result = 2;
    }
    check->last = n;
    check->seen = 1;
    return result;
}
