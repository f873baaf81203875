/*
 * tsudev: the character device /dev/tsudev: open, read of time-stamp
 * records, poll, and the ioctl commands of type 'E'.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/poll.h>
#include <linux/delay.h>
#include <linux/string.h>
#include <asm/uaccess.h>
#include <asm/arch/kvt_board.h>

#include "ptp_krva_hw_int.h"

/* The ring belongs to the driver, not to one open file, so a new open also drops the records that
   another program has not read yet. */
static int ptp_krva_hw_open(struct inode *inode, struct file *file)
{
    (void)inode;
    (void)file;
    ts_ringbuf_init(&ts_ringbuf);
    return 0;
}

/* An open allocates nothing of its own, so there is nothing to give back; records in the ring stay
   there. */
static int ptp_krva_hw_release(struct inode *inode, struct file *file)
{
    (void)inode;
    (void)file;
    return 0;
}

/*
 * Delivers whole records only and never sleeps. A record is taken from the
 * ring only once it has reached the caller: when a copy fails, that record
 * goes back to the front of the ring, and the read returns what was
 * delivered before it, or -EFAULT when nothing was.
 */
static ssize_t ptp_krva_hw_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
    /* Rounds down to whole records of 32 bytes: a buffer of 100 bytes takes 3 records and leaves 4
       bytes untouched. */
    size_t k = count / sizeof(PTP2_TimeStamp_T);
    size_t delivered = 0;
    RAW_TimeStamp_T entry;
    PTP2_TimeStamp_T rec;

    (void)file;
    (void)pos;
    while (delivered < k && ts_ringbuf_pop(&ts_ringbuf, &entry) == 0) {
        fill_up_ptpv2_timestamp_structure(&rec, &entry);
        /* copy_to_user() returns the number of bytes it could not copy, so a partly copied record
           counts as not delivered. */
        if (copy_to_user(buf + delivered * sizeof(rec), &rec, sizeof(rec))) {
            ts_ringbuf_unpop(&ts_ringbuf, &entry);
            if (delivered == 0)
                return -EFAULT;
            break;
        }
        delivered++;
    }
    /* Reached with an empty ring, and also with a buffer too small for one record. Zero would look
       like end of file to the caller, hence -EAGAIN. */
    if (delivered == 0)
        return -EAGAIN;
    return (ssize_t)(delivered * sizeof(rec));
}

static unsigned int ptp_krva_hw_poll(struct file *file, poll_table *wait)
{
    /* poll_wait() does not sleep; it only registers the caller on the queue. It comes before the
       look at the ring, so that a stamp arriving between the two still wakes the caller. */
    poll_wait(file, &wait_queue, wait);
    if (!ts_ringbuf_isempty(&ts_ringbuf))
        return POLLIN | POLLRDNORM;
    return 0;
}

/* ------------------------------------------------------------------ */
/* ioctl                                                              */

static long ioctl_copy_in(unsigned int cmd, void *to, unsigned long arg, unsigned long n)
{
    /* A nonzero result is the number of bytes left uncopied. User memory may have to be paged in,
       which can sleep, so this helper and ioctl_copy_out() must be called without the spinlock
       held. */
    if (copy_from_user(to, (const void __user *)arg, n)) {
        printk(KERN_WARNING "%s: ioctl 0x%02X: error copy_from_user\n", MODULE_NAME, cmd);
        return -EFAULT;
    }
    return 0;
}

static long ioctl_copy_out(unsigned int cmd, unsigned long arg, const void *from, unsigned long n)
{
    if (copy_to_user((void __user *)arg, from, n)) {
        printk(KERN_WARNING "%s: ioctl 0x%02X: error copy_to_user\n", MODULE_NAME, cmd);
        return -EFAULT;
    }
    return 0;
}

/* Sets the time and, if that ended in a hardware reset, puts the earlier settings back within the
   same locked section, so that no other command sees the device half configured. The caller then
   gets -EIO and the new time has not been set. */
static long ioctl_set_time(unsigned int cmd, unsigned long arg)
{
    TSU_TIME t;
    unsigned long flags;
    long rc = ioctl_copy_in(cmd, &t, arg, sizeof(t));
    u16 global_shadow, gpio_shadow, clock_ctrl;

    if (rc)
        return rc;
    spin_lock_irqsave(&ptp_krva_hw_lock, flags);
    /* Taken before the attempt, because a reset inside ptp_krva_hw_set_time() comes too early for
       saving them afterwards. */
    global_shadow = global_reg_shadow;
    gpio_shadow = gpio_reg_shadow;
    clock_ctrl = fpga_read(FPGA_REG_CLOCK_CTRL);
    if (ptp_krva_hw_set_time(&t)) {
        ptp_krva_hw_restore_after_reset(global_shadow, gpio_shadow, clock_ctrl);
        rc = -EIO;
    }
    spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
    if (rc)
        printk(KERN_ERR "%s: Error Setting TSU time\n", MODULE_NAME);
    return rc;
}

/* Handles three cases by the sign of leaps_to_insert: above zero programs the leap and its
   announcement, zero clears both, and below zero leaves the FPGA registers as they are. */
static long ioctl_set_leap_info(unsigned int cmd, unsigned long arg)
{
    FPGA_LEAP_INFO li;
    unsigned long flags;
    long rc = ioctl_copy_in(cmd, &li, arg, sizeof(li));

    if (rc)
        return rc;
    /* Stored ahead of the sign check, so leap_info also holds a request for a deletion, which
       returns 0 after the warning. */
    leap_info = li;
    if (li.leaps_to_insert < 0) {
        printk(KERN_WARNING "%s: Leap second deletion not supported.", MODULE_NAME);
        return 0;
    }
    spin_lock_irqsave(&ptp_krva_hw_lock, flags);
    if (li.leaps_to_insert > 0) {
        fpga_set_leap_time(li.time);
        /* The announcement starts ann_intv before the leap: with an interval of 3600 the register
           gets time - 3600. */
        fpga_set_leap_ann_time(li.time - li.ann_intv);
    } else {
        /* The reverse of the order used for setting: the announcement goes first, so it never
           stands without a leap time. */
        fpga_set_leap_ann_time(0);
        fpga_set_leap_time(0);
    }
    spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
    if (li.leaps_to_insert > 0)
        printk(KERN_INFO "%s: Setting FPGA leap time to 0x%08lX, ann: 0x%08lX\n", MODULE_NAME,
               (unsigned long)li.time, (unsigned long)(u32)(li.time - li.ann_intv));
    else
        printk(KERN_INFO "%s: Leap second cleared.\n", MODULE_NAME);
    return 0;
}

/* Entered without the big kernel lock, so the cases that touch the FPGA take ptp_krva_hw_lock
   themselves, with interrupts off. Arguments are copied in before the lock is taken and results
   copied out after it is released. Depending on the command, arg is a user pointer, the value
   itself or unused, and some commands hand their result back as the return value. */
static long ptp_krva_hw_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    unsigned long flags;
    long rc = 0;
    /* One call serves one command, so the arguments can share their stack space. The size copied
       is that of the member, not one taken from the caller. */
    union {
        TSU_TIME time;
        FPGA_VER_INFO hwinfo;
        ptp_krva_hw_offset offset;
        ptp_krva_hw_drift drift;
        FPGA_PULSE_SHIFT_SETTINGS shift;
        DRAV_TIME_STATUS_X_MASKS masks;
        u8 mac[6];
        u16 u16v;
        s16 s16v;
        s32 s32v;
    } a;

    (void)file;
    switch (cmd) {
    case TSU_IOC_RESET:
        printk(KERN_WARNING "%s: resetting hardware\n", MODULE_NAME);
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        ptp_krva_hw_reinit();
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_TIME:
        return ioctl_set_time(cmd, arg);

    case TSU_IOC_GET_TIME:
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        __ptp_krva_hw_get_time(&a.time);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return ioctl_copy_out(cmd, arg, &a.time, sizeof(a.time));

    case TSU_IOC_GET_HWINFO:
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        ptp_krva_hw_get_hwinfo(&a.hwinfo);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return ioctl_copy_out(cmd, arg, &a.hwinfo, sizeof(a.hwinfo));

    /* -ENOIOCTLCMD is internal to the kernel; its ioctl layer turns it into an ordinary error for
       the program. */
    case TSU_IOC_RESERVED_05:
        printk(KERN_WARNING "%s: ioctl 0x%02X: not supported\n", MODULE_NAME, cmd);
        return -ENOIOCTLCMD;

    case TSU_IOC_SET_SUBDOMAIN:
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        fpga_set_subdomain((u16)arg);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        /* Returns the value that was used, the low 16 bits: 0x12345 sets and returns 0x2345. */
        return (long)(arg & 0xFFFF);

    case TSU_IOC_GET_SUBDOMAIN:
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        rc = fpga_get_subdomain();
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return rc;

    case TSU_IOC_SET_OFFSET:
        rc = ioctl_copy_in(cmd, &a.offset, arg, sizeof(a.offset));
        if (rc)
            return rc;
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        /* The span from the caller, in milliseconds, becomes the time over which the correction is
           spread. */
        ptp_krva_hw_set_offset(&a.offset.offset, a.offset.time_span);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_DRIFT:
        rc = ioctl_copy_in(cmd, &a.drift, arg, sizeof(a.drift));
        if (rc)
            return rc;
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        ptp_krva_hw_set_drift(&a.drift);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_TX_DELAY:
        printk(KERN_INFO "%s: Setting TX delay correction to %lu\n", MODULE_NAME, arg);
        /* Only a driver variable changes and no register is written, so this needs no lock. The
           same holds for the receive delay. */
        ptp_krva_hw_phy_delays.tx = (int)arg;
        return 0;

    case TSU_IOC_GET_TX_DELAY:
        printk(KERN_INFO "%s Getting TX delay correction: %i\n", MODULE_NAME, ptp_krva_hw_phy_delays.tx);
        return ptp_krva_hw_phy_delays.tx;

    case TSU_IOC_SET_RX_DELAY:
        printk(KERN_INFO "%s: Setting RX delay correction to %lu\n", MODULE_NAME, arg);
        ptp_krva_hw_phy_delays.rx = (int)arg;
        return 0;

    case TSU_IOC_GET_RX_DELAY:
        printk(KERN_INFO "%s: Getting RX delay correction: %i\n", MODULE_NAME, ptp_krva_hw_phy_delays.rx);
        return ptp_krva_hw_phy_delays.rx;

    case TSU_IOC_BUSY_WAIT_US: {
        /* No lock: a wait of the caller's choosing must not hold off the
         * interrupt or the other commands. */
        u16 us;

        rc = ioctl_copy_in(cmd, &a.u16v, arg, sizeof(a.u16v));
        if (rc)
            return rc;
        us = a.u16v;
        /* Split because udelay() is meant for short waits: 2500 gives mdelay(2) and udelay(500).
           The CPU spins meanwhile, for at most 65,535 microseconds, the range of the u16. */
        if (us / 1000)
            mdelay(us / 1000);
        udelay(us % 1000);
        return us;
    }

    case TSU_IOC_GET_DEBUG_VALUE:
        /* The value travels as the return value; arg is not used. */
        rc = (long)ts_ringbuf_debug_value(&ts_ringbuf);
        printk(KERN_INFO "%s: Getting debug value: %i\n", MODULE_NAME, (int)rc);
        return rc;

    case TSU_IOC_SET_MUX_MODE:
        rc = ioctl_copy_in(cmd, &a.u16v, arg, sizeof(a.u16v));
        if (rc)
            return rc;
        printk(KERN_INFO "%s: Setting TSU MUX mode to %04X\n", MODULE_NAME, a.u16v);
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        fpga_set_mux(a.u16v);
        /* The LED mode follows the mux: 1 for mux mode 0, otherwise 0. Both change in one locked
           section, so they stay in step. */
        fpga_set_enabled_led_mode(a.u16v == 0 ? 1 : 0);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_MAC_ID:
        rc = ioctl_copy_in(cmd, a.mac, arg, sizeof(a.mac));
        if (rc)
            return rc;
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        /* The result of the setter goes to the caller unchanged. */
        rc = ptp_krva_hw_set_mac_id(a.mac);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return rc;

    case TSU_IOC_RESET_INTERRUPT:
        /* Re-enables capture in one locked section. The status register is read for the access
           itself and its value dropped. Then both corrections are switched on, the FIFO interrupts
           enabled and the FIFOs rearmed, with the local interrupt held off until the sequence is
           complete. */
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        (void)fpga_read(FPGA_REG_IRQ_STATUS);
        fpga_set_drift_corr(1);
        fpga_set_offs_corr(1);
        fpga_set_reg_bit_mask(FPGA_IRQ_RX_FIFO, FPGA_REG_IRQ_ENABLE);
        fpga_set_reg_bit_mask(FPGA_IRQ_TX_FIFO, FPGA_REG_IRQ_ENABLE);
        fpga_set_reg_bit_mask(FPGA_FIFO_REARM, FPGA_REG_RX_FIFO_CTRL);
        fpga_set_reg_bit_mask(FPGA_FIFO_REARM, FPGA_REG_TX_FIFO_CTRL);
        fpga_enable_usbcap();
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_UTC_OFFSET:
        rc = ioctl_copy_in(cmd, &a.s16v, arg, sizeof(a.s16v));
        if (rc)
            return rc;
        /* The driver keeps its own copy beside the FPGA register, so both must change together. */
        utc_offs = a.s16v;
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        fpga_set_offs_utc(a.s16v);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        printk(KERN_INFO "%s: Setting FPGA UTC offset to %i\n", MODULE_NAME, a.s16v);
        /* Success is reported as the offset, not as 0: setting 37 returns 37. */
        return a.s16v;

    case TSU_IOC_SET_LEAP_INFO:
        return ioctl_set_leap_info(cmd, arg);

    case TSU_IOC_ENABLE_PPS_INPUT:
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        fpga_enb_pps_input();
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_ASYMMETRY:
        rc = ioctl_copy_in(cmd, &a.s32v, arg, sizeof(a.s32v));
        if (rc)
            return rc;
        /* Signed nanoseconds, kept in the driver; no register is written here. */
        delay_asymmetry = a.s32v;
        printk(KERN_INFO "%s: Setting PTP asymmetry delay to %i\n", MODULE_NAME, a.s32v);
        return 0;

    case TSU_IOC_SET_E1_T1:
        rc = ioctl_copy_in(cmd, &a.u16v, arg, sizeof(a.u16v));
        if (rc)
            return rc;
        printk(KERN_INFO "%s: Setting TSU E1/T1 to %04X\n", MODULE_NAME, a.u16v);
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        /* The field is one bit wide, so the value is first reduced to 0 or 1: a mode of 2 also
           sets the T1 bit. */
        fpga_update_gpio_reg_bit_field(a.u16v != 0, 1, FPGA_GPIO_BIT_T1_MODE);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_UCAP_INVERTED:
        rc = ioctl_copy_in(cmd, &a.u16v, arg, sizeof(a.u16v));
        if (rc)
            return rc;
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        if (chk_inverted_ucap_supported()) {
            printk(KERN_INFO "%s: Setting UCAP inverted mask to 0x%02X\n", MODULE_NAME, a.u16v);
            fpga_update_gpio_reg_bit_field(a.u16v, 3, FPGA_GPIO_BIT_UCAP0_POS);
        }
        /* Returns the whole GPIO shadow word, not 0, whether or not the FPGA supports the
           inversion. It is read under the lock so that it belongs to this update. */
        rc = gpio_reg_shadow;
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return rc;

    case TSU_IOC_GET_UCAP_INVERTED:
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        /* Without support the call returns 0 and leaves the caller's buffer unwritten, so the
           caller must not rely on its content. */
        if (!chk_inverted_ucap_supported()) {
            spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
            return 0;
        }
        /* Comes from the shadow, not from the hardware: the two inversion bits, moved down to bits
           0 and 1. */
        a.u16v = (gpio_reg_shadow >> FPGA_GPIO_BIT_UCAP0_POS) & 3;
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        rc = ioctl_copy_out(cmd, arg, &a.u16v, sizeof(a.u16v));
        /* On success the mask is delivered twice, in the buffer and as the return value, from 0 to
           3. */
        return rc ? rc : a.u16v;

    case TSU_IOC_GET_STATUS:
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        a.u16v = fpga_read(FPGA_REG_STATUS);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return ioctl_copy_out(cmd, arg, &a.u16v, sizeof(a.u16v));

    case TSU_IOC_SET_STATUS_BITS:
    case TSU_IOC_CLR_STATUS_BITS:
        rc = ioctl_copy_in(cmd, &a.u16v, arg, sizeof(a.u16v));
        if (rc)
            return rc;
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        /* Setting and clearing have separate registers, so the bits to change are written
           directly, with no need to read the status and merge them in. */
        fpga_write(a.u16v, cmd == TSU_IOC_SET_STATUS_BITS ? FPGA_REG_STATUS : FPGA_REG_STATUS_CLEAR);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_STATUS_MASKS:
        rc = ioctl_copy_in(cmd, &a.masks, arg, sizeof(a.masks));
        if (rc)
            return rc;
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        /* The set mask is written first, so a bit present in both masks ends up cleared. The lock
           keeps other commands from coming between the two writes. */
        fpga_write(a.masks.set_mask, FPGA_REG_STATUS);
        fpga_write(a.masks.clr_mask, FPGA_REG_STATUS_CLEAR);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        return 0;

    case TSU_IOC_SET_PPS_CAP_SRC:
        rc = ioctl_copy_in(cmd, &a.s32v, arg, sizeof(a.s32v));
        if (rc)
            return rc;
        /* A plain variable of the driver, read back by the next command; the FPGA is not touched
           here. */
        pps_cap_src = a.s32v;
        return 0;

    case TSU_IOC_GET_PPS_CAP_SRC:
        a.s32v = pps_cap_src;
        return ioctl_copy_out(cmd, arg, &a.s32v, sizeof(a.s32v));

    case TSU_IOC_GET_CLK_RES:
        /* A resolution of 0 makes the pulse-shift checks fail with -1, since it is the divisor for
           the delay ticks. */
        a.u16v = fpga_clk_res;
        return ioctl_copy_out(cmd, arg, &a.u16v, sizeof(a.u16v));

    case TSU_IOC_SET_PULSE_SHIFT:
        rc = ioctl_copy_in(cmd, &a.shift, arg, sizeof(a.shift));
        if (rc)
            return rc;
        spin_lock_irqsave(&ptp_krva_hw_lock, flags);
        rc = ptp_krva_hw_set_pulse_shift(&a.shift);
        spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
        /* The codes -1, -2 and -3 tell no clock resolution, a wrong output number and a shift out
           of range apart in the log, while the caller sees -EINVAL for the three of them. An FPGA
           without pulse shift gives 0 and so counts as success. */
        if (rc < 0) {
            printk(KERN_WARNING "%s: Got invalid pulse shift settings, check rc: %i\n", MODULE_NAME, (int)rc);
            return -EINVAL;
        }
        return 0;

    /* The switch compares the full encoded number, so a known command number with a different
       argument size or direction also ends here. */
    default:
        printk(KERN_WARNING "%s: ioctl 0x%02X: invalid\n", MODULE_NAME, cmd);
        return -EINVAL;
    }
}

/* The owner entry keeps the module loaded while the device is open. Seeking is refused because the
   records form a stream without positions. */
const struct file_operations ptp_krva_hw_fops = {
    .owner = THIS_MODULE,
    .llseek = no_llseek,
    .read = ptp_krva_hw_read,
    .poll = ptp_krva_hw_poll,
    .unlocked_ioctl = ptp_krva_hw_ioctl,
    .open = ptp_krva_hw_open,
    .release = ptp_krva_hw_release,
};
