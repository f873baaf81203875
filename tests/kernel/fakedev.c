/*
 * A small driver for the board kernel's own tests: a character device with
 * a one-value mailbox (ioctl in, read out, poll while full), an interrupt
 * handler, and a command that holds a spinlock for a while.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/poll.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/interrupt.h>
#include <linux/delay.h>
#include <asm/uaccess.h>
#include <asm/div64.h>

/* Provides a character device whose one-value mailbox, wait queue and interrupt handler give the
   kernel tests something to drive. PUT stores a value and wakes pollers, and read takes it out
   again; one spinlock guards this state, and the handler takes it too. The remaining commands hold
   that lock, misuse it on purpose or divide through do_div. The non-static counters and the
   failure switch are read and set directly by the tests. */
#define FAKEDEV_MAJOR 200
#define FAKEDEV_IRQ 20
#define FAKEDEV_IOC_PUT 0x00004601 /* pointer to u32 */
#define FAKEDEV_IOC_HOLD 0x00004602 /* holds the lock for arg ms */
#define FAKEDEV_IOC_PLAIN 0x00004603 /* takes the handler's lock with interrupts on: a bug */
#define FAKEDEV_IOC_TWICE 0x00004604 /* takes the lock again while holding it: a bug */
#define FAKEDEV_IOC_DIV 0x00004605 /* pointer to {u64 n; u32 base; u32 rem}: n /= base */

int fakedev_inits;
int fakedev_fail_next;
int fakedev_irqs;
/* Counts handler runs that found in_critical set; it stays 0 as long as irqsave keeps the handler
   out. */
int fakedev_irq_in_critical;

static DEFINE_SPINLOCK(fakedev_lock);
static DECLARE_WAIT_QUEUE_HEAD(fakedev_wq);
static u32 mailbox;
static int full;
static int in_critical;

static irqreturn_t fakedev_interrupt(int irq, void *dev, struct pt_regs *regs)
{
    (void)irq;
    (void)dev;
    (void)regs;
    spin_lock(&fakedev_lock);
    /* The counters are updated atomically because the test thread reads them without the lock. */
    if (in_critical)
        __atomic_fetch_add(&fakedev_irq_in_critical, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&fakedev_irqs, 1, __ATOMIC_RELAXED);
    spin_unlock(&fakedev_lock);
    return IRQ_HANDLED;
}

static ssize_t fakedev_read(struct file *f, char __user *buf, size_t count, loff_t *pos)
{
    unsigned long flags;
    u32 v;

    (void)f;
    (void)pos;
    /* Checked before the mailbox is touched, so a short buffer does not use up the value. */
    if (count < sizeof(v))
        return -EINVAL;
    spin_lock_irqsave(&fakedev_lock, flags);
    if (!full) {
        spin_unlock_irqrestore(&fakedev_lock, flags);
        return -EAGAIN;
    }
    /* Take a local copy under the lock; copy_to_user may sleep and so has to run after the unlock. */
    v = mailbox;
    full = 0;
    spin_unlock_irqrestore(&fakedev_lock, flags);
    if (copy_to_user(buf, &v, sizeof(v)))
        return -EFAULT;
    return sizeof(v);
}

static unsigned int fakedev_poll(struct file *f, poll_table *wait)
{
    unsigned long flags;
    unsigned int mask;

    /* Register on the queue before testing full, or a PUT in between could be missed. */
    poll_wait(f, &fakedev_wq, wait);
    spin_lock_irqsave(&fakedev_lock, flags);
    mask = full ? POLLIN | POLLRDNORM : 0;
    spin_unlock_irqrestore(&fakedev_lock, flags);
    return mask;
}

static long fakedev_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
    unsigned long flags;
    u32 v;

    (void)f;
    switch (cmd) {
    case FAKEDEV_IOC_PUT:
        if (copy_from_user(&v, (const void __user *)arg, sizeof(v)))
            return -EFAULT;
        spin_lock_irqsave(&fakedev_lock, flags);
        /* A value that has not been read yet is overwritten. */
        mailbox = v;
        full = 1;
        spin_unlock_irqrestore(&fakedev_lock, flags);
        /* Woken pollers look at full again, so it has to be set before this call. */
        wake_up_interruptible(&fakedev_wq);
        return (long)v;
    case FAKEDEV_IOC_HOLD:
        spin_lock_irqsave(&fakedev_lock, flags);
        in_critical = 1;
        /* mdelay spins and does not sleep, which is what allows it under a spinlock. */
        mdelay(arg);
        in_critical = 0;
        spin_unlock_irqrestore(&fakedev_lock, flags);
        return 0;
    case FAKEDEV_IOC_DIV: {
        struct {
            u64 n;
            u32 base;
            u32 rem;
        } d;

        if (copy_from_user(&d, (const void __user *)arg, sizeof(d)))
            return -EFAULT;
        /* Refuse a zero divisor before do_div gets it. */
        if (d.base == 0)
            return -EINVAL;
        /* do_div leaves the quotient in d.n and returns the remainder. */
        d.rem = do_div(d.n, d.base);
        if (copy_to_user((void __user *)arg, &d, sizeof(d)))
            return -EFAULT;
        return 0;
    }
    case FAKEDEV_IOC_PLAIN:
        spin_lock(&fakedev_lock);
        spin_unlock(&fakedev_lock);
        return 0;
    case FAKEDEV_IOC_TWICE:
        spin_lock_irqsave(&fakedev_lock, flags);
        spin_lock(&fakedev_lock);
        spin_unlock(&fakedev_lock);
        spin_unlock_irqrestore(&fakedev_lock, flags);
        return 0;
    default:
        return -EINVAL;
    }
}

static const struct file_operations fakedev_fops = {
    .owner = THIS_MODULE,
    .read = fakedev_read,
    .poll = fakedev_poll,
    .unlocked_ioctl = fakedev_ioctl,
};

static int __init fakedev_init(void)
{
    int rc;

    /* Counts attempts, including those that fail below. */
    fakedev_inits++;
    if (fakedev_fail_next) {
        /* The switch works once, so the next load goes through. */
        fakedev_fail_next = 0;
        return -EIO;
    }
    rc = register_chrdev(FAKEDEV_MAJOR, "fakedev", &fakedev_fops);
    if (rc < 0)
        return rc;
    rc = request_irq(FAKEDEV_IRQ, fakedev_interrupt, SA_INTERRUPT, "fakedev", NULL);
    if (rc) {
        /* Undo the first registration, or the major number would stay taken after a failed load. */
        unregister_chrdev(FAKEDEV_MAJOR, "fakedev");
        return rc;
    }
    full = 0;
    printk(KERN_INFO "fakedev: loaded\n");
    return 0;
}

static void __exit fakedev_exit(void)
{
    /* The handler goes first. The NULL must match the dev value given to request_irq. */
    free_irq(FAKEDEV_IRQ, NULL);
    unregister_chrdev(FAKEDEV_MAJOR, "fakedev");
    /* With no level given, the line is logged at the default level, 4. */
    printk("fakedev: unloaded\n");
}

module_init(fakedev_init);
module_exit(fakedev_exit);
