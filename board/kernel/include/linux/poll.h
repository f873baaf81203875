/*
 * Defines the poll event bits and the hook through which a driver's poll names its wait queues.
 */
#ifndef _BOARD_LINUX_POLL_H
#define _BOARD_LINUX_POLL_H
#include <linux/types.h>
#include <linux/wait.h>

#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLRDNORM 0x0040
#define POLLWRNORM 0x0100

struct file;
typedef struct poll_table_struct {
    void (*qproc)(struct file *, wait_queue_head_t *, struct poll_table_struct *);
} poll_table;

/* Registers the file on the queue without sleeping; a null table or queue is skipped. */
static inline void poll_wait(struct file *filp, wait_queue_head_t *q, poll_table *p)
{
    if (p && q)
        p->qproc(filp, q, p);
}

#endif
