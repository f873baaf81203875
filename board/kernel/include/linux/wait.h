/* Board kernel: wait queues. A wake makes the board re-evaluate poll() of
 * every open file registered on the queue. */
#ifndef _BOARD_LINUX_WAIT_H
#define _BOARD_LINUX_WAIT_H
#include <linux/types.h>

typedef struct {
    int initialised;
} wait_queue_head_t;

#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = {1}

#ifdef __cplusplus
extern "C" {
#endif
void kvt_wake_up(wait_queue_head_t *q);
#ifdef __cplusplus
}
#endif

#define init_waitqueue_head(q) ((q)->initialised = 1)
#define wake_up_interruptible(q) kvt_wake_up(q)
#define wake_up(q) kvt_wake_up(q)

#endif
