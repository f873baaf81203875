/*
 * tsudev: the ring of raw time stamps between the interrupt handler and
 * read(), the interrupt handler itself, and the conversion of a raw FIFO
 * entry into the record that read() delivers.
 */
#include <linux/kernel.h>
#include <linux/interrupt.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/string.h>
#include <asm/arch/kvt_board.h>

#include "ptp_krva_hw_int.h"

#define NSEC_PER_SEC 1000000000u
/* The FPGA reports a capture just before a second boundary with negative
 * nanoseconds; it is folded into the previous second with this constant,
 * 100 ns short of a full second, as the hardware's consumers expect. */
#define UCAP_NEG_NSEC_FOLD 999999900u

TS_RINGBUF ts_ringbuf;
DEFINE_SPINLOCK(ts_fifo_lock);
DECLARE_WAIT_QUEUE_HEAD(wait_queue);

/* One record per capture input, reused at its next capture. */
static RAW_UCAP_TIMESTAMP_INFO ucap_info[2];

static inline u32 ts_buf_inc_idx(u32 index)
{
    return (index + 1) % TS_RINGBUF_SIZE;
}

void ts_ringbuf_init(TS_RINGBUF *ring)
{
    unsigned long flags;

    spin_lock_irqsave(&ts_fifo_lock, flags);
    ring->push_idx = 0;
    ring->pop_idx = 0;
    spin_unlock_irqrestore(&ts_fifo_lock, flags);
}

int ts_ringbuf_isempty(TS_RINGBUF *ring)
{
    unsigned long flags;
    int empty;

    spin_lock_irqsave(&ts_fifo_lock, flags);
    empty = ring->push_idx == ring->pop_idx;
    spin_unlock_irqrestore(&ts_fifo_lock, flags);
    return empty;
}

void ts_ringbuf_push(TS_RINGBUF *ring, const RAW_TimeStamp_T *entry)
{
    unsigned long flags;

    spin_lock_irqsave(&ts_fifo_lock, flags);
    ring->timestamps[ring->push_idx] = *entry;
    ring->push_idx = ts_buf_inc_idx(ring->push_idx);
    if (ring->push_idx == ring->pop_idx)
        ring->pop_idx = ts_buf_inc_idx(ring->pop_idx); /* full: the oldest is lost */
    spin_unlock_irqrestore(&ts_fifo_lock, flags);
    wake_up_interruptible(&wait_queue);
}

int ts_ringbuf_pop(TS_RINGBUF *ring, RAW_TimeStamp_T *entry)
{
    unsigned long flags;
    int rc = -1;

    spin_lock_irqsave(&ts_fifo_lock, flags);
    if (ring->push_idx != ring->pop_idx) {
        *entry = ring->timestamps[ring->pop_idx];
        ring->pop_idx = ts_buf_inc_idx(ring->pop_idx);
        rc = 0;
    }
    spin_unlock_irqrestore(&ts_fifo_lock, flags);
    return rc;
}

/*
 * Puts an entry that could not be delivered back in front of the others. A
 * ring that filled up meanwhile has no room for it: as the oldest entry it
 * is then the one a full ring loses.
 */
void ts_ringbuf_unpop(TS_RINGBUF *ring, const RAW_TimeStamp_T *entry)
{
    unsigned long flags;
    u32 before;

    spin_lock_irqsave(&ts_fifo_lock, flags);
    before = (ring->pop_idx + TS_RINGBUF_SIZE - 1) % TS_RINGBUF_SIZE;
    if (before != ring->push_idx) {
        ring->pop_idx = before;
        ring->timestamps[before] = *entry;
    }
    spin_unlock_irqrestore(&ts_fifo_lock, flags);
}

u32 ts_ringbuf_debug_value(TS_RINGBUF *ring)
{
    unsigned long flags;
    u32 v;

    spin_lock_irqsave(&ts_fifo_lock, flags);
    if (ring->push_idx > ring->pop_idx)
        v = ring->push_idx - ring->pop_idx;
    else
        v = ring->push_idx - ring->pop_idx + TS_RINGBUF_SIZE;
    spin_unlock_irqrestore(&ts_fifo_lock, flags);
    return v;
}

/* ------------------------------------------------------------------ */
/* Time arithmetic                                                    */

void ptp_krva_hw_check_time(PTP2_Time_T *t)
{
    while (t->nanoseconds_ > NSEC_PER_SEC - 1) {
        t->nanoseconds_ -= NSEC_PER_SEC;
        t->seconds_++;
    }
}

/*
 * Adds or subtracts a magnitude of nanoseconds. A borrow below second 0 is
 * not taken: the result then stays in the first second. Magnitudes of a
 * second or more borrow whole seconds.
 */
static void ptp_krva_hw_add_mag(PTP2_Time_T *t, int negative, u32 mag)
{
    u32 rem, borrow;

    if (mag == 0)
        return;
    if (!negative) {
        u64 ns = (u64)t->nanoseconds_ + mag;

        while (ns > NSEC_PER_SEC - 1) {
            ns -= NSEC_PER_SEC;
            t->seconds_++;
        }
        t->nanoseconds_ = (u32)ns;
        return;
    }
    if (mag <= t->nanoseconds_) {
        t->nanoseconds_ -= mag;
        return;
    }
    rem = mag - t->nanoseconds_;
    borrow = rem / NSEC_PER_SEC;
    rem = rem % NSEC_PER_SEC;
    if (rem) {
        t->nanoseconds_ = NSEC_PER_SEC - rem;
        borrow++;
    } else {
        t->nanoseconds_ = 0;
    }
    if (t->seconds_ >= borrow)
        t->seconds_ -= borrow;
    else
        t->seconds_ = 0;
}

void ptp_krva_hw_add_time(PTP2_Time_T *t, s32 ns)
{
    if (ns < 0)
        ptp_krva_hw_add_mag(t, 1, 0u - (u32)ns);
    else
        ptp_krva_hw_add_mag(t, 0, (u32)ns);
}

void ptp_krva_hw_subtract_time(PTP2_Time_T *t, s32 ns)
{
    if (ns > 0)
        ptp_krva_hw_add_mag(t, 1, (u32)ns);
    else
        ptp_krva_hw_add_mag(t, 0, 0u - (u32)ns);
}

void fill_up_ptpv2_timestamp_structure(PTP2_TimeStamp_T *rec, const RAW_TimeStamp_T *entry)
{
    const u16 *w = entry->data;
    unsigned int i;

    memset(rec, 0, sizeof(*rec));
    rec->timestamp_.seconds_ = ((u32)w[FPGA_FIFO_W_SEC_HI] << 16) | w[FPGA_FIFO_W_SEC_LO];
    rec->timestamp_.nanoseconds_ = ((u32)w[FPGA_FIFO_W_NSEC_HI] << 16) | w[FPGA_FIFO_W_NSEC_LO];
    rec->timestamp_.positive_ = 1;
    if (rec->timestamp_.nanoseconds_ > NSEC_PER_SEC - 1) {
        rec->timestamp_.seconds_++;
        rec->timestamp_.nanoseconds_ -= NSEC_PER_SEC;
    }
    ptp_krva_hw_subtract_time(&rec->timestamp_,
                              entry->is_tx ? ptp_krva_hw_phy_delays.tx : ptp_krva_hw_phy_delays.rx);
    ptp_krva_hw_subtract_time(&rec->timestamp_, delay_asymmetry);

    for (i = 0; i < 4; i++) {
        rec->source_port_identity_.clock_identity[2 * i] = (u8)(w[FPGA_FIFO_W_CLOCK_ID + i] >> 8);
        rec->source_port_identity_.clock_identity[2 * i + 1] = (u8)(w[FPGA_FIFO_W_CLOCK_ID + i] & 0xFF);
    }
    rec->source_port_identity_.port = w[FPGA_FIFO_W_PORT];
    rec->sequence_id_ = w[FPGA_FIFO_W_SEQ_ID];
    rec->port_number_ = 1;
    rec->aging_ = 100;
}

/* ------------------------------------------------------------------ */
/* Interrupt                                                          */

static void ptp_krva_hw_get_tsu_cap_data(u16 *data, unsigned int n, unsigned int port)
{
    unsigned int i;

    for (i = 0; i < n; i++)
        data[i] = fpga_read(port);
}

static void ptp_krva_hw_save_ptp_cap_data(int source, unsigned int port)
{
    RAW_TimeStamp_T entry;

    ptp_krva_hw_get_tsu_cap_data(entry.data, FPGA_FIFO_ENTRY_WORDS, port);
    entry.is_tx = source == CAP_SRC_PTP_TX;
    if ((entry.data[FPGA_FIFO_W_VERSION] & 0xFF) == PTP2_VERSION_PTP)
        ts_ringbuf_push(&ts_ringbuf, &entry);
}

static void ptp_krva_hw_get_raw_ucap_data(int source, RAW_UCAP_TIMESTAMP_INFO *rec, unsigned int port)
{
    u16 w[4];

    ptp_krva_hw_get_tsu_cap_data(w, 4, port);
    rec->sec = ((u32)w[0] << 16) | w[1];
    rec->nsec = ((u32)w[2] << 16) | w[3];
    if ((s32)rec->nsec < 0) {
        rec->sec--;
        rec->nsec += UCAP_NEG_NSEC_FOLD;
    }
    rec->cap_src = (u16)source;
    rec->status_x = fpga_read(FPGA_REG_STATUS);
}

static unsigned int fifo_count(u16 status, unsigned int shift)
{
    unsigned int n = (status >> shift) & FPGA_IRQ_COUNT_MASK;

    return n ? n : 1;
}

irqreturn_t ptp_krva_hw_interrupt(int irq, void *dev_id, struct pt_regs *regs)
{
    u16 s;
    unsigned int i, n;

    (void)irq;
    (void)dev_id;
    (void)regs;
    spin_lock(&ptp_krva_hw_lock);
    s = fpga_read(FPGA_REG_IRQ_STATUS);
    if (s & FPGA_IRQ_RX_FIFO) {
        n = fifo_count(s, FPGA_IRQ_RX_COUNT_SHIFT);
        for (i = 0; i < n; i++)
            ptp_krva_hw_save_ptp_cap_data(CAP_SRC_PTP_RX, FPGA_REG_RX_FIFO_DATA);
        fpga_set_reg_bit_mask(FPGA_FIFO_REARM, FPGA_REG_RX_FIFO_CTRL);
    }
    if (s & FPGA_IRQ_TX_FIFO) {
        n = fifo_count(s, FPGA_IRQ_TX_COUNT_SHIFT);
        for (i = 0; i < n; i++)
            ptp_krva_hw_save_ptp_cap_data(CAP_SRC_PTP_TX, FPGA_REG_TX_FIFO_DATA);
        fpga_set_reg_bit_mask(FPGA_FIFO_REARM, FPGA_REG_TX_FIFO_CTRL);
    }
    if (s & FPGA_IRQ_UCAP0) {
        ptp_krva_hw_get_raw_ucap_data(CAP_SRC_UCAP0, &ucap_info[0], FPGA_REG_UCAP0_DATA);
        ucap_fifo_push(&ucap_info[0]);
        fpga_enable_ucap0();
    }
    if (s & FPGA_IRQ_UCAP1) {
        ptp_krva_hw_get_raw_ucap_data(CAP_SRC_UCAP1, &ucap_info[1], FPGA_REG_UCAP1_DATA);
        ucap_fifo_push(&ucap_info[1]);
        fpga_enable_ucap1();
    }
    spin_unlock(&ptp_krva_hw_lock);
    return IRQ_HANDLED;
}
