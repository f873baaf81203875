/*
 * The board's driver of /dev/kvtclock0, the PCI host's side of the module.
 * It is built into the board kernel (no module to load) and hands every file
 * operation to the host model of the board process, which keeps the queue of
 * host command codes and the stores of commands and blocks.
 */
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/poll.h>
#include <linux/wait.h>

/* The host model (host_model.cpp). */
long kvt_host_model_read(unsigned long user_addr, unsigned long count);
long kvt_host_model_ioctl(unsigned int cmd, unsigned long arg);
int kvt_host_model_readable(void);

static DECLARE_WAIT_QUEUE_HEAD(kvtclock_wait);

/* Called by the host model whenever it queues a command code. */
void kvtclock_wake(void)
{
    wake_up_interruptible(&kvtclock_wait);
}

static ssize_t kvtclock_read(struct file *filp, char __user *buf, size_t count, loff_t *pos)
{
    (void)filp;
    (void)pos;
    return kvt_host_model_read((unsigned long)buf, count);
}

static long kvtclock_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
    (void)filp;
    return kvt_host_model_ioctl(cmd, arg);
}

static unsigned int kvtclock_poll(struct file *filp, poll_table *pt)
{
    poll_wait(filp, &kvtclock_wait, pt);
    return kvt_host_model_readable() ? (POLLIN | POLLRDNORM) : 0;
}

static const struct file_operations kvtclock_fops = {
    .read = kvtclock_read,
    .poll = kvtclock_poll,
    .unlocked_ioctl = kvtclock_ioctl,
};

int kvtclock_register(void)
{
    return register_chrdev(0, "kvtclock0", &kvtclock_fops);
}

void kvtclock_unregister(unsigned int major)
{
    unregister_chrdev(major, "kvtclock0");
}
