/*
 * tsudev: operations on the TSU clock (read, write, offset slew, drift) and
 * the delay of the two pulse outputs. Integer arithmetic only, 32-bit wide.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "ptp_krva_hw_int.h"

#define NSEC_PER_SEC 1000000000u
#define SLEW_MAX_STEP_NS 7u
#define SLEW_MAX_COUNT 0x3FFFFFFFu
#define SLEW_MAX_INTERVAL 0x7FFu
#define DRIFT_MAX_INTERVAL 0x3FFFFFFFu
#define FPGA_CYCLES_PER_SEC 50000000u
#define POUT_SHIFT_BIAS 500000000u   /* ticks count from 500 ms before the second */
#define POUT_SHIFT_RANGE 999000000u  /* -500,000,000 to +499,000,000 ns */

/* Sends 64 bits through one 16-bit register, most significant word first. The words are told apart
   by their order alone, so the caller must hold the lock for the whole sequence. */
static void write_port4(u32 high, u32 low, unsigned int reg)
{
    fpga_write((u16)(high >> 16), reg);
    fpga_write((u16)(high & 0xFFFF), reg);
    fpga_write((u16)(low >> 16), reg);
    fpga_write((u16)(low & 0xFFFF), reg);
}

/* For callers that already hold ptp_krva_hw_lock: the latch and the four reads belong together,
   and a second reader in between would take some of the words. */
void __ptp_krva_hw_get_time(TSU_TIME *t)
{
    u16 w[4];
    unsigned int i;

    fpga_write(1, FPGA_REG_TIME_LATCH);
    for (i = 0; i < 4; i++)
        w[i] = fpga_read(FPGA_REG_TIME_READ);
    /* Clears the fields not set below too, since the whole record is copied to user space. */
    memset(t, 0, sizeof(*t));
    t->seconds_ = ((u32)w[0] << 16) | w[1];
    t->nanoseconds_ = ((u32)w[2] << 16) | w[3];
    /* Carries one second: a reading of 5 s and 1,000,000,003 ns becomes 6 s and 3 ns. */
    if (t->nanoseconds_ > NSEC_PER_SEC - 1) {
        t->seconds_++;
        t->nanoseconds_ -= NSEC_PER_SEC;
    }
    t->positive_ = 1;
}

void ptp_krva_hw_get_time(TSU_TIME *t)
{
    unsigned long flags;

    spin_lock_irqsave(&ptp_krva_hw_lock, flags);
    __ptp_krva_hw_get_time(t);
    spin_unlock_irqrestore(&ptp_krva_hw_lock, flags);
}
EXPORT_SYMBOL(ptp_krva_hw_get_time);

/* Runs under the lock. When the write position is not at the first word, the time is not written;
   the device is reset, and the caller has to restore its settings. */
int ptp_krva_hw_set_time(const TSU_TIME *t)
{
    u16 pos = (fpga_read(FPGA_REG_CLOCK_CTRL) >> FPGA_CLK_WRITE_POS_SHIFT) & FPGA_CLK_WRITE_POS_MASK;

    if (pos) {
        printk(KERN_ERR "%s error: clock write position not null; resetting device\n", MODULE_NAME);
        fpga_hw_reset();
        return -1;
    }
    write_port4((u32)t->seconds_, t->nanoseconds_, FPGA_REG_TIME_WRITE);
    return 0;
}

/* The 20-ns cycles in a span of milliseconds, saturated at 32 bits. */
static u32 slew_span_cycles(u32 span_ms)
{
    if (span_ms > 0xFFFFFFFFu / FPGA_CYCLES_PER_MS)
        return 0xFFFFFFFFu;
    return span_ms * FPGA_CYCLES_PER_MS;
}

/* Spreads the offset as count steps of 1 to 7 ns over the span. For 100,000 ns in 950 ms there are
   47,500,000 cycles: step 1, count 100,000, one step per 475 cycles, written as 474. For
   100,000,000 ns the steps 1 and 2 need too many cycles, so step 3 is taken. */
void ptp_krva_hw_set_offset(const TSU_TIME_OFFSET *offset, u32 sync_interval)
{
    u32 offset_ns, max_fpga_cycles, count, interval, high;
    u16 step;

    /* The limit of two seconds keeps the sum within 32 bits. */
    offset_ns = (offset->seconds_ > 2 ? 2u * NSEC_PER_SEC : (u32)offset->seconds_ * NSEC_PER_SEC) +
                (offset->nanoseconds_ & 0x7FFFFFFFu);
    if (offset_ns == 0)
        return;
    max_fpga_cycles = slew_span_cycles(sync_interval);

    for (step = 1; step < SLEW_MAX_STEP_NS; step++)
        if (offset_ns / step <= max_fpga_cycles)
            break;
    count = offset_ns / step;
    if (count > max_fpga_cycles)
        count = max_fpga_cycles;
    if (count > SLEW_MAX_COUNT)
        count = SLEW_MAX_COUNT;
    /* Happens for a span of 0 ms, and guards the division below. */
    if (count == 0)
        return;
    interval = max_fpga_cycles / count;
    if (interval)
        interval--;
    if (interval > SLEW_MAX_INTERVAL)
        interval = SLEW_MAX_INTERVAL;

    high = (offset->positive_ ? 0x80000000u : 0) | (u32)step << 16 | interval;
    write_port4(high, count, FPGA_REG_OFFSET_SLEW);
}

/* Turns the rate into cycles per correction: 100 ns/s gives 500,000. Bit 31 is set for sign 0,
   whereas the offset port sets it for a nonzero positive_. */
void ptp_krva_hw_set_drift(const ptp_krva_hw_drift *drift)
{
    u32 interval = drift->drift_in_ns_per_s ? FPGA_CYCLES_PER_SEC / drift->drift_in_ns_per_s : 0;
    u32 high = drift->sign == 0 ? 0x80000000u : 0;

    if (interval > DRIFT_MAX_INTERVAL)
        interval = DRIFT_MAX_INTERVAL;
    write_port4(high, interval, FPGA_REG_DRIFT);
}

int pout_dly_chk_params(unsigned int pout_num)
{
    if (fpga_clk_res == 0)
        return -1;
    if (pout_num > 1)
        return -2;
    return 0;
}

int pout_dly_chk_params_shift(unsigned int pout_num, s32 shift_ns)
{
    int rc = pout_dly_chk_params(pout_num);

    if (rc)
        return rc;
    /* One unsigned comparison checks both ends: -500,000,000 becomes 0, and -500,000,001 wraps to
       a huge value. */
    if ((u32)shift_ns + POUT_SHIFT_BIAS > POUT_SHIFT_RANGE)
        return -3;
    return 0;
}

void pout_dly_write_regs(unsigned int pout_num, s32 dly_ticks, u16 ctrl)
{
    unsigned int base = pout_num ? FPGA_REG_POUT1_DLY : FPGA_REG_POUT0_DLY;

    /* The delay goes in before the control word that switches it on. */
    fpga_write((u16)(dly_ticks & 0xFFFF), base + 2);
    fpga_write((u16)(dly_ticks >> 16), base + 4);
    fpga_write(ctrl, base);
}

int ptp_krva_hw_set_pulse_shift(const FPGA_PULSE_SHIFT_SETTINGS *s)
{
    int rc;
    u16 ctrl = 0;
    s32 ticks = 0;

    if (!chk_fpga_pulse_shift_supported())
        return 0;
    rc = pout_dly_chk_params_shift(s->pout_num, s->pulse_shift);
    if (rc)
        return rc;
    if (s->enb_dly_logic) {
        ctrl = s->enb_output ? (FPGA_POUT_CTRL_DELAY_ON | FPGA_POUT_CTRL_OUTPUT_ON) : FPGA_POUT_CTRL_DELAY_ON;
        ticks = (s->pulse_shift + (s32)POUT_SHIFT_BIAS) / (s32)fpga_clk_res;
    }
    pout_dly_write_regs(s->pout_num, ticks, ctrl);
    return 0;
}
