/*
 * tsudev: driver of the FPGA time stamp unit. Life cycle, register helpers
 * and the two register shadows.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/delay.h>
#include <linux/string.h>
#include <asm/io.h>
#include <asm/arch/pxa-regs.h>

#include "ptp_krva_hw_int.h"

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("KRVA PTP time stamp unit");

const char ptp_krva_hw_ver_string[] = "KRVA HW, 2.0";

void __iomem *ptp_krva_hw_base;
u16 global_reg_shadow;
u16 gpio_reg_shadow;
u16 fpga_clk_res;
int delay_asymmetry;
struct ptp_krva_hw_phy_delays_s ptp_krva_hw_phy_delays;
DEFINE_SPINLOCK(ptp_krva_hw_lock);

/* Whether the USB capture was switched on (RESET_INTERRUPT), so that a
 * reset of the FPGA can switch it on again. */
static int usbcap_enabled;

#define MSC1_NCS3_TIMING 0x7FF9u

/* ------------------------------------------------------------------ */
/* Register helpers                                                   */

void fpga_hw_reset(void)
{
    /* The reset bit is written directly and kept out of the shadow; otherwise the next field
       update would write it again. Both shadows then go to zero to match the cleared registers, so
       a caller that wants the old settings back must save them first. */
    fpga_write(FPGA_GLOBAL_RESET, FPGA_REG_GLOBAL_CTRL);
    global_reg_shadow = 0;
    gpio_reg_shadow = 0;
}

/* field_mask is given unshifted, and value bits outside it are dropped. With shadow 0x0121, value
   3, mask 0xF and offset 4, bits 4 to 7 are cleared to give 0x0101 and the result is 0x0131. */
void fpga_update_global_reg_bit_field(u16 value, u16 field_mask, u16 bit_offset)
{
    global_reg_shadow = (u16)((global_reg_shadow & ~(field_mask << bit_offset)) |
                              ((value & field_mask) << bit_offset));
    fpga_write(global_reg_shadow, FPGA_REG_GLOBAL_CTRL);
}

void fpga_set_subdomain(u16 n)
{
    fpga_update_global_reg_bit_field(n, FPGA_GLOBAL_SUBDOMAIN_MASK, FPGA_GLOBAL_SUBDOMAIN_SHIFT);
}

/* A mismatch is logged but not repaired: the caller gets what the register holds, while the next
   field update still writes the shadow's subdomain. */
u16 fpga_get_subdomain(void)
{
    u16 reg = (fpga_read(FPGA_REG_GLOBAL_CTRL) >> FPGA_GLOBAL_SUBDOMAIN_SHIFT) & FPGA_GLOBAL_SUBDOMAIN_MASK;
    u16 shadow = (global_reg_shadow >> FPGA_GLOBAL_SUBDOMAIN_SHIFT) & FPGA_GLOBAL_SUBDOMAIN_MASK;

    if (reg != shadow)
        printk(KERN_WARNING "%s: Shadowed subdomain %02X does not match register subdomain %02X\n",
               MODULE_NAME, shadow, reg);
    return reg;
}

void fpga_set_error_led_mode(u16 m)
{
    fpga_update_global_reg_bit_field(m, FPGA_GLOBAL_ERR_LED_MASK, FPGA_GLOBAL_ERR_LED_SHIFT);
}

void fpga_set_enabled_led_mode(u16 m)
{
    fpga_update_global_reg_bit_field(m, FPGA_GLOBAL_ENB_LED_MASK, FPGA_GLOBAL_ENB_LED_SHIFT);
}

void fpga_flag_device_ready(void)
{
    /* Readiness is shown through the error LED field, so a later fpga_set_error_led_mode()
       overwrites it. */
    fpga_set_error_led_mode(1);
}

void fpga_usb_pullup(void)
{
    fpga_update_global_reg_bit_field(1, FPGA_GLOBAL_USB_PULLUP_MASK, FPGA_GLOBAL_USB_PULLUP_SHIFT);
}

void fpga_set_gpio_bits(u16 mask)
{
    gpio_reg_shadow |= mask;
    fpga_write(gpio_reg_shadow, FPGA_REG_FEATURES_GPIO);
}

void fpga_clr_gpio_bits(u16 mask)
{
    gpio_reg_shadow &= (u16)~mask;
    fpga_write(gpio_reg_shadow, FPGA_REG_FEATURES_GPIO);
}

void fpga_update_gpio_reg_bit_field(u16 value, u16 field_mask, u16 bit_offset)
{
    gpio_reg_shadow = (u16)((gpio_reg_shadow & ~(field_mask << bit_offset)) |
                            ((value & field_mask) << bit_offset));
    fpga_write(gpio_reg_shadow, FPGA_REG_FEATURES_GPIO);
}

void fpga_set_reg_bit_mask(u16 mask, unsigned int reg)
{
    /* Works on the register's own content, without a shadow, so it suits registers that read back
       what was written. The read and the write are separate bus accesses: without the lock, a
       change made between them would be lost. */
    fpga_write(fpga_read(reg) | mask, reg);
}

void fpga_clr_reg_bit_mask(u16 mask, unsigned int reg)
{
    fpga_write(fpga_read(reg) & (u16)~mask, reg);
}

void fpga_update_reg_bit_field(u16 value, u16 field_mask, u16 bit_offset, unsigned int reg)
{
    u16 v = fpga_read(reg);

    v = (u16)((v & ~(field_mask << bit_offset)) | ((value & field_mask) << bit_offset));
    fpga_write(v, reg);
}

void fpga_set_drift_corr(int on)
{
    if (on)
        fpga_set_reg_bit_mask(FPGA_CLK_DRIFT_CORR, FPGA_REG_CLOCK_CTRL);
    else
        fpga_clr_reg_bit_mask(FPGA_CLK_DRIFT_CORR, FPGA_REG_CLOCK_CTRL);
}

void fpga_set_offs_corr(int on)
{
    if (on)
        fpga_set_reg_bit_mask(FPGA_CLK_OFFS_CORR, FPGA_REG_CLOCK_CTRL);
    else
        fpga_clr_reg_bit_mask(FPGA_CLK_OFFS_CORR, FPGA_REG_CLOCK_CTRL);
}

void fpga_enb_pps_input(void)
{
    fpga_set_reg_bit_mask(FPGA_CLK_PPS_SETS_TIME, FPGA_REG_CLOCK_CTRL);
}

void fpga_set_offs_utc(s16 offset)
{
    /* The cast keeps the two's complement pattern: -1 is written as 0xFFFF. */
    fpga_write((u16)offset, FPGA_REG_UTC_OFFSET);
}

void fpga_set_leap_time(u32 t)
{
    /* The 32-bit second count goes over the 16-bit bus in two writes, low half first: 0x51234567
       puts 0x4567 in LO and 0x5123 in HI. */
    fpga_write((u16)(t & 0xFFFF), FPGA_REG_LEAP_TIME_LO);
    fpga_write((u16)(t >> 16), FPGA_REG_LEAP_TIME_HI);
}

void fpga_set_leap_ann_time(u32 t)
{
    fpga_write((u16)(t & 0xFFFF), FPGA_REG_LEAP_ANN_LO);
    fpga_write((u16)(t >> 16), FPGA_REG_LEAP_ANN_HI);
}

u16 fpga_get_fpga_version_info(void)
{
    return fpga_read(FPGA_REG_VERSION);
}

u16 fpga_get_fpga_features(void)
{
    /* Reading this address gives the feature bits, writing it sets the GPIO outputs; hence the
       GPIO helpers work from gpio_reg_shadow. */
    return fpga_read(FPGA_REG_FEATURES_GPIO);
}

void fpga_set_mux(u16 mode)
{
    fpga_write(mode, FPGA_REG_MUX);
}

void fpga_enable_usbcap(void)
{
    fpga_write(FPGA_CAP_USB_ENABLE, FPGA_REG_CAPTURE_CTRL);
    /* Not cleared by fpga_hw_reset(), so the restore after a reset still knows that the capture
       was on. */
    usbcap_enabled = 1;
}

void fpga_enable_ucap0(void)
{
    fpga_write(FPGA_CAP_ARM_UCAP0, FPGA_REG_CAPTURE_CTRL);
}

void fpga_enable_ucap1(void)
{
    fpga_write(FPGA_CAP_ARM_UCAP1, FPGA_REG_CAPTURE_CTRL);
}

int chk_inverted_ucap_supported(void)
{
    u16 features = fpga_get_fpga_features();

    if (features & (1u << FPGA_FEAT_BIT_UCAP_SLOPE_PRG))
        return 1;
    printk(KERN_WARNING "%s: Inverted ucap not supported by FPGA. Features: 0x%08X\n", MODULE_NAME,
           (unsigned int)features);
    return 0;
}

int chk_fpga_pulse_shift_supported(void)
{
    u16 features = fpga_get_fpga_features();

    if (features & (1u << FPGA_FEAT_BIT_PULSE_SHIFT))
        return 1;
    printk(KERN_WARNING "%s: Configurable pulse output delay not supported by FPGA. Features: 0x%08X\n",
           MODULE_NAME, (unsigned int)features);
    return 0;
}

void ptp_krva_hw_get_hwinfo(FPGA_VER_INFO *info)
{
    u16 version = fpga_get_fpga_version_info();

    /* Clearing the record first and copying one byte less than the field holds keeps ver_string
       terminated even if the text is too long. */
    memset(info, 0, sizeof(*info));
    strncpy(info->ver_string, ptp_krva_hw_ver_string, sizeof(info->ver_string) - 1);
    /* One register carries both numbers: 0x0230 means FPGA version 0x30 in the low byte and
       interface version 0x02 in the high byte. */
    info->version = (u8)(version & 0xFF);
    info->intf_version = (u8)(version >> 8);
    info->features = fpga_get_fpga_features();
}

int ptp_krva_hw_set_mac_id(const u8 mac[6])
{
    /* Starts the load; the three words then go to one and the same data register, so their order
       alone tells them apart. The first byte of each pair is the high one: 00:11:22:33:44:55 is
       sent as 0x0011, 0x2233, 0x4455. */
    fpga_write(1, FPGA_REG_MAC_LOAD);
    printk(KERN_INFO "%s: set TSU MAC: %02x:%02x:%02x:%02x:%02x:%02x\n", MODULE_NAME, mac[0], mac[1],
           mac[2], mac[3], mac[4], mac[5]);
    fpga_write((u16)(mac[0] << 8 | mac[1]), FPGA_REG_MAC_DATA);
    fpga_write((u16)(mac[2] << 8 | mac[3]), FPGA_REG_MAC_DATA);
    fpga_write((u16)(mac[4] << 8 | mac[5]), FPGA_REG_MAC_DATA);
    return 0;
}

/* FIFO interrupts on and re-armed, RX first. */
static void ptp_krva_hw_enable_fifos(void)
{
    fpga_set_reg_bit_mask(FPGA_IRQ_RX_FIFO, FPGA_REG_IRQ_ENABLE);
    fpga_set_reg_bit_mask(FPGA_IRQ_TX_FIFO, FPGA_REG_IRQ_ENABLE);
    fpga_set_reg_bit_mask(FPGA_FIFO_REARM, FPGA_REG_RX_FIFO_CTRL);
    fpga_set_reg_bit_mask(FPGA_FIFO_REARM, FPGA_REG_TX_FIFO_CTRL);
}

void ptp_krva_hw_reinit(void)
{
    fpga_hw_reset();
    /* Gives the FPGA time to come out of reset before the next access. mdelay() busy-waits, so it
       may be used under a spinlock with interrupts off, where a sleeping delay may not. */
    mdelay(3);
    fpga_set_drift_corr(1);
    fpga_set_offs_corr(1);
    ptp_krva_hw_enable_fifos();
    fpga_set_enabled_led_mode(0);
}

/*
 * After the reset that a refused time write causes: bring back what the
 * reset cleared, so that time stamps, corrections and captures keep working.
 */
void ptp_krva_hw_restore_after_reset(u16 global_shadow, u16 gpio_shadow, u16 clock_ctrl)
{
    /* Both corrections are switched on whatever clock_ctrl says; the PPS input bit is the one
       setting taken from that saved value. */
    fpga_set_drift_corr(1);
    fpga_set_offs_corr(1);
    if (clock_ctrl & FPGA_CLK_PPS_SETS_TIME)
        fpga_enb_pps_input();
    ptp_krva_hw_enable_fifos();
    fpga_write(FPGA_PACKET_MATCHER_ON, FPGA_REG_PACKET_MATCHER);
    /* The arguments must be copies made before the reset, since fpga_hw_reset() zeroes the
       shadows. Shadow and register are set together so that later field updates build on the
       restored value. */
    global_reg_shadow = global_shadow;
    fpga_write(global_reg_shadow, FPGA_REG_GLOBAL_CTRL);
    gpio_reg_shadow = gpio_shadow;
    fpga_write(gpio_reg_shadow, FPGA_REG_FEATURES_GPIO);
    if (usbcap_enabled)
        fpga_write(FPGA_CAP_USB_ENABLE, FPGA_REG_CAPTURE_CTRL);
    fpga_enable_ucap0();
    fpga_enable_ucap1();
}

/* ------------------------------------------------------------------ */
/* Life cycle                                                         */

static void adjust_sram_timing(void)
{
    /* Each half of MSC1 times one chip select. The upper half, for nCS3, is replaced; the lower
       half belongs to nCS2 and is written back unchanged. */
    u32 msc1 = __raw_readl(&MSC1);

    __raw_writel((MSC1_NCS3_TIMING << 16) | (msc1 & 0xFFFFu), &MSC1);
}

static int init_irq(void)
{
    /* SA_INTERRUPT runs the handler with local interrupts off, which suits its plain spin_lock()
       on ptp_krva_hw_lock. The line is not shared, so NULL serves as dev_id, and free_irq() must
       pass the same value. */
    int rc = request_irq(PTP_KRVA_HW_IRQ, ptp_krva_hw_interrupt, SA_INTERRUPT, MODULE_NAME, NULL);

    if (rc) {
        printk(KERN_ERR "%s: Failed to request IRQ %i, rc: %i\n", MODULE_NAME, PTP_KRVA_HW_IRQ, rc);
        return -1;
    }
    return 0;
}

static void cleanup_irq(void)
{
    /* The FIFO sources are masked before the handler is removed. This needs the register window,
       so it has to run before iounmap(). */
    fpga_clr_reg_bit_mask(FPGA_IRQ_TX_FIFO, FPGA_REG_IRQ_ENABLE);
    fpga_clr_reg_bit_mask(FPGA_IRQ_RX_FIFO, FPGA_REG_IRQ_ENABLE);
    free_irq(PTP_KRVA_HW_IRQ, NULL);
}

/* Returns 0 when interface version, ID and bus test all match, else -1 at the first mismatch. The
   versions are logged before any check, so a refused FPGA can still be identified from the log. */
static int ptp_krva_hw_check_fpga(void)
{
    static const u16 bus_test[] = {0x4567, 0x5678, 0x6789};
    FPGA_VER_INFO info;
    u16 id;
    unsigned int i;

    ptp_krva_hw_get_hwinfo(&info);
    printk(KERN_INFO "%s: FPGA version: %02Xh, intf. version: %02Xh, features: %04Xh\n", MODULE_NAME,
           info.version, info.intf_version, info.features);
    if (info.intf_version != FPGA_EXPECTED_INTF_VERSION) {
        printk(KERN_ERR "%s: Wrong intf. version %02Xh, expected: %02Xh\n", MODULE_NAME,
               info.intf_version, FPGA_EXPECTED_INTF_VERSION);
        return -1;
    }
    id = fpga_read(FPGA_REG_ID);
    if (id != FPGA_ID_VALUE) {
        printk(KERN_ERR "%s: Wrong PTP HW ID 0x%04X, should be 0x%04X\n", MODULE_NAME, id, FPGA_ID_VALUE);
        return -1;
    }
    for (i = 0; i < ARRAY_SIZE(bus_test); i++) {
        fpga_write(bus_test[i], FPGA_REG_BUS_TEST);
        /* The register answers with the pattern XORed with FPGA_BUS_TEST_XOR, not with a plain
           echo. The cast brings the int result back to the 16 bits that a read returns. */
        if (fpga_read(FPGA_REG_BUS_TEST) != (u16)(bus_test[i] ^ FPGA_BUS_TEST_XOR)) {
            printk(KERN_ERR "%s: PTP HW TEST failed\n", MODULE_NAME);
            return -1;
        }
    }
    return 0;
}

static void ptp_krva_hw_read_clk_res(void)
{
    /* A missing feature or a zero reading is not an error: the resolution stays 0 and loading goes
       on. */
    fpga_clk_res = 0;
    if (!chk_fpga_pulse_shift_supported()) {
        printk(KERN_INFO "%s%s%s\n", MODULE_NAME, ": FPGA clock resolution: ", "not supported");
        return;
    }
    fpga_clk_res = fpga_read(FPGA_REG_CLK_RES);
    if (fpga_clk_res)
        printk(KERN_INFO "%s%s%u ns\n", MODULE_NAME, ": FPGA clock resolution: ", fpga_clk_res);
    else
        printk(KERN_WARNING "%s%s%s\n", MODULE_NAME, ": FPGA clock resolution: ", "unexpectedly N/A");
}

static int __init ptp_krva_hw_init(void)
{
    int rc;

    /* Bus timing is set before the first FPGA access, as the checks below depend on correct reads. */
    adjust_sram_timing();
    ptp_krva_hw_base = ioremap_nocache(FPGA_WINDOW_PHYS, FPGA_WINDOW_SIZE);
    if (!ptp_krva_hw_base)
        return -1;
    global_reg_shadow = 0;
    gpio_reg_shadow = 0;
    usbcap_enabled = 0;
    delay_asymmetry = 0;

    /* The shadow was just zeroed, so this write also puts every other field of the global register
       to 0. */
    fpga_flag_device_ready();
    if (ptp_krva_hw_check_fpga())
        goto fail_unmap;
    ptp_krva_hw_read_clk_res();
    fpga_set_drift_corr(1);
    fpga_set_offs_corr(1);

    /* With a fixed major number success is 0, so just negative values count as failure. */
    rc = register_chrdev(PTP_KRVA_HW_MAJOR, MODULE_NAME, &ptp_krva_hw_fops);
    if (rc < 0) {
        printk(KERN_ERR "%s: Failed to register char device /dev/%s, rc: %i\n", MODULE_NAME, MODULE_NAME, rc);
        goto fail_unmap;
    }
    if (init_irq()) {
        /* The shared failure path undoes the mapping alone, so the device registration has to be
           taken back here. */
        unregister_chrdev(PTP_KRVA_HW_MAJOR, MODULE_NAME);
        goto fail_unmap;
    }

    /* Comes after init_irq(), so that the handler is in place before the FIFOs can raise an
       interrupt. */
    ptp_krva_hw_enable_fifos();
    fpga_write(FPGA_PACKET_MATCHER_ON, FPGA_REG_PACKET_MATCHER);
    printk(KERN_INFO "%s: Packet matcher FIFOs enabled\n", MODULE_NAME);

    /* Delays in nanoseconds, chosen by the low byte of the version register: 0x30 gets 357 and 59,
       0x2F still gets 355 and 50. */
    if ((fpga_get_fpga_version_info() & 0xFF) > 0x2F) {
        ptp_krva_hw_phy_delays.rx = 357;
        ptp_krva_hw_phy_delays.tx = 59;
    } else {
        ptp_krva_hw_phy_delays.rx = 355;
        ptp_krva_hw_phy_delays.tx = 50;
    }
    ts_ringbuf_init(&ts_ringbuf);
    fpga_set_enabled_led_mode(0);
    /* Arms each input for its first capture; from then on the interrupt handler re-arms it after
       reading a capture. */
    fpga_enable_ucap0();
    fpga_enable_ucap1();
    printk(KERN_INFO "%s: Module loaded (04.03.2013)\n", MODULE_NAME);
    return 0;

fail_unmap:
    iounmap(ptp_krva_hw_base);
    ptp_krva_hw_base = NULL;
    return -1;
}

static void __exit ptp_krva_hw_cleanup(void)
{
    /* The interrupt goes first and the mapping last, because the handler and the file operations
       must be gone before the register window disappears. */
    cleanup_irq();
    unregister_chrdev(PTP_KRVA_HW_MAJOR, MODULE_NAME);
    iounmap(ptp_krva_hw_base);
    ptp_krva_hw_base = NULL;
    printk(KERN_INFO "%s: Module unloaded\n", MODULE_NAME);
}

module_init(ptp_krva_hw_init);
module_exit(ptp_krva_hw_cleanup);
