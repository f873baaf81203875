#ifndef _BOARD_LINUX_SCHED_H
#define _BOARD_LINUX_SCHED_H
#include <linux/jiffies.h>
#ifdef __cplusplus
extern "C" {
#endif
/* Gives the CPU away for a moment. */
void schedule(void);
#ifdef __cplusplus
}
#endif
#endif
