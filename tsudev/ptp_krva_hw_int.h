/*
 * tsudev internals shared by the driver's files: module state, register
 * accessors and helpers, the time-stamp ring, the clock operations.
 */
#ifndef PTP_KRVA_HW_INT_H
#define PTP_KRVA_HW_INT_H

#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/interrupt.h>
#include <asm/io.h>

#include "ptp_krva_hw.h"

#define MODULE_NAME "tsudev"
#define PTP_KRVA_HW_IRQ 8 /* PXA270 GPIO 0 */

extern const char ptp_krva_hw_ver_string[];

/* Module state */
extern void __iomem *ptp_krva_hw_base;
/* Last value written to the global control register, apart from the reset command. Field updates
   start from this copy, so a direct write to that register would be undone by the next one. */
extern u16 global_reg_shadow;
/* GPIO outputs need a copy because a read of the same register address is taken as the feature
   bits, so the outputs cannot be read back from there. */
extern u16 gpio_reg_shadow;
/* In nanoseconds; 0 when the FPGA lacks the pulse shift feature or reports no resolution. */
extern u16 fpga_clk_res;
/* Nanoseconds subtracted from RX and TX stamps alike after the PHY delay; a negative value moves
   the stamps later. */
extern int delay_asymmetry;
/* Nanoseconds subtracted from a raw stamp by direction when it is converted for read(); init picks
   the values by FPGA version. */
extern struct ptp_krva_hw_phy_delays_s {
    int rx;
    int tx;
} ptp_krva_hw_phy_delays;

/* Serialises the register sequences of every command; the interrupt handler
 * takes it too. Taken with interrupts off. */
extern spinlock_t ptp_krva_hw_lock;

/* reg is a byte offset: the cast to u8 keeps the addition from being scaled. */
static inline u16 fpga_read(unsigned int reg)
{
    return readw((u8 __iomem *)ptp_krva_hw_base + reg);
}

static inline void fpga_write(u16 value, unsigned int reg)
{
    writew(value, (u8 __iomem *)ptp_krva_hw_base + reg);
}

/* Register helpers; the callers hold ptp_krva_hw_lock. */
void fpga_hw_reset(void);
void fpga_update_global_reg_bit_field(u16 value, u16 field_mask, u16 bit_offset);
void fpga_set_subdomain(u16 n);
u16 fpga_get_subdomain(void);
void fpga_set_error_led_mode(u16 m);
void fpga_set_enabled_led_mode(u16 m);
void fpga_flag_device_ready(void);
void fpga_usb_pullup(void);
void fpga_set_gpio_bits(u16 mask);
void fpga_clr_gpio_bits(u16 mask);
void fpga_update_gpio_reg_bit_field(u16 value, u16 field_mask, u16 bit_offset);
void fpga_set_reg_bit_mask(u16 mask, unsigned int reg);
void fpga_clr_reg_bit_mask(u16 mask, unsigned int reg);
void fpga_update_reg_bit_field(u16 value, u16 field_mask, u16 bit_offset, unsigned int reg);
void fpga_set_drift_corr(int on);
void fpga_set_offs_corr(int on);
void fpga_enb_pps_input(void);
void fpga_set_offs_utc(s16 offset);
void fpga_set_leap_time(u32 t);
void fpga_set_leap_ann_time(u32 t);
u16 fpga_get_fpga_version_info(void);
u16 fpga_get_fpga_features(void);
void fpga_set_mux(u16 mode);
void fpga_enable_usbcap(void);
void fpga_enable_ucap0(void);
void fpga_enable_ucap1(void);
int chk_inverted_ucap_supported(void);
int chk_fpga_pulse_shift_supported(void);
void ptp_krva_hw_get_hwinfo(FPGA_VER_INFO *info);
int ptp_krva_hw_set_mac_id(const u8 mac[6]);
void ptp_krva_hw_reinit(void);
void ptp_krva_hw_restore_after_reset(u16 global_shadow, u16 gpio_shadow, u16 clock_ctrl);

/* Time-stamp ring */
#define TS_RINGBUF_SIZE 1024

typedef struct {
    u16 data[FPGA_FIFO_ENTRY_WORDS];
    int is_tx;
} RAW_TimeStamp_T;

/* Equal indices mean empty, so one slot stays unused and the ring holds 1023 entries. With
   push_idx 1023 and pop_idx 0, the next push fills slot 1023, wraps push_idx to 0 and moves
   pop_idx to 1, dropping the oldest. */
typedef struct {
    u32 push_idx;
    u32 pop_idx;
    RAW_TimeStamp_T timestamps[TS_RINGBUF_SIZE];
} TS_RINGBUF;

extern TS_RINGBUF ts_ringbuf;
/* Guards the ring indices and slots. The interrupt handler takes it while holding
   ptp_krva_hw_lock, so taking the two in the opposite order could deadlock. */
extern spinlock_t ts_fifo_lock;
extern wait_queue_head_t wait_queue;

void ts_ringbuf_init(TS_RINGBUF *ring);
int ts_ringbuf_isempty(TS_RINGBUF *ring);
void ts_ringbuf_push(TS_RINGBUF *ring, const RAW_TimeStamp_T *entry);
/* Returns 0 with the oldest entry copied out, or -1 on an empty ring with *entry untouched. */
int ts_ringbuf_pop(TS_RINGBUF *ring, RAW_TimeStamp_T *entry);
void ts_ringbuf_unpop(TS_RINGBUF *ring, const RAW_TimeStamp_T *entry);
u32 ts_ringbuf_debug_value(TS_RINGBUF *ring);
void fill_up_ptpv2_timestamp_structure(PTP2_TimeStamp_T *rec, const RAW_TimeStamp_T *entry);
void ptp_krva_hw_check_time(PTP2_Time_T *t);
/* A negative ns subtracts. Going back past second 0 leaves seconds_ at 0 instead of wrapping. */
void ptp_krva_hw_add_time(PTP2_Time_T *t, s32 ns);
void ptp_krva_hw_subtract_time(PTP2_Time_T *t, s32 ns);

irqreturn_t ptp_krva_hw_interrupt(int irq, void *dev_id, struct pt_regs *regs);

/* Device interface */
extern const struct file_operations ptp_krva_hw_fops;

/* Clock operations; the callers hold ptp_krva_hw_lock. */
void __ptp_krva_hw_get_time(TSU_TIME *t);
int ptp_krva_hw_set_time(const TSU_TIME *t);
void ptp_krva_hw_set_offset(const TSU_TIME_OFFSET *offset, u32 sync_interval);
void ptp_krva_hw_set_drift(const ptp_krva_hw_drift *drift);
int pout_dly_chk_params(unsigned int pout_num);
int pout_dly_chk_params_shift(unsigned int pout_num, s32 shift_ns);
void pout_dly_write_regs(unsigned int pout_num, s32 dly_ticks, u16 ctrl);
int ptp_krva_hw_set_pulse_shift(const FPGA_PULSE_SHIFT_SETTINGS *s);

/* Cycles of the 50 MHz FPGA clock in one millisecond of slew span. */
#define FPGA_CYCLES_PER_MS 50000u

#endif
