/*
 * fpga: the FPGA loader. At load it shifts the configuration it carries into
 * the TSU's FPGA through five PXA270 GPIO lines (slave serial mode: the FPGA
 * samples the data line on the rising clock edge) and checks the FPGA's
 * status and done lines. Unloading changes nothing on the hardware.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/errno.h>
#include <linux/delay.h>
#include <linux/sched.h>
#include <linux/jiffies.h>
#include <asm/io.h>
#include <asm/arch/pxa-regs.h>

#include "fpga_config_format.h"

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("FPGA loader");

#define MODULE_NAME "fpga"

/* The configuration this module was built with: generated at build time,
 * one data symbol per module built (the loader and its test variants). */
#define FPGA_BSL_SYM2(m) m##_bsl_code
#define FPGA_BSL_SYM(m) FPGA_BSL_SYM2(m)
#define bsl_code FPGA_BSL_SYM(KBUILD_MODNAME)
extern const u8 bsl_code[FPGA_CFG_SIZE];

#define GPIO_FPGA_PROGRAM 84 /* out, idle high: a low pulse starts a configuration */
#define GPIO_FPGA_STATUS 83  /* in: high while ready to receive, low on an error */
#define GPIO_FPGA_DONE 82    /* in: high once a complete configuration was accepted */
#define GPIO_FPGA_CLOCK 52   /* out, idle high: data is sampled on the rising edge */
#define GPIO_FPGA_DATA 53    /* out, idle high */

#define MSC1_NCS3_TIMING 0x7FF9u
#define FPGA_EXTRA_CLOCKS 50
#define FPGA_WAIT_TICKS 10

static void gpio_high(int gpio)
{
    __raw_writel(GPIO_bit(gpio), &GPSR(gpio));
}

static void gpio_low(int gpio)
{
    __raw_writel(GPIO_bit(gpio), &GPCR(gpio));
}

static int gpio_level(int gpio)
{
    return (__raw_readl(&GPLR(gpio)) & GPIO_bit(gpio)) != 0;
}

/* Busy wait of (n & 0xFF) x 4 us. */
static void delay_fnc(unsigned int n)
{
    udelay((n & 0xFFu) * 4u);
}

static void adjust_sram_timing(void)
{
    u32 msc1 = __raw_readl(&MSC1);

    __raw_writel((MSC1_NCS3_TIMING << 16) | (msc1 & 0xFFFFu), &MSC1);
}

/* Each output is driven high before it becomes an output, so that no line
 * glitches low (a low program line would start a configuration). */
static int init_io(void)
{
    pxa_gpio_mode(GPIO_FPGA_STATUS | GPIO_IN);
    pxa_gpio_mode(GPIO_FPGA_DONE | GPIO_IN);
    gpio_high(GPIO_FPGA_DATA);
    pxa_gpio_mode(GPIO_FPGA_DATA | GPIO_OUT);
    gpio_high(GPIO_FPGA_PROGRAM);
    pxa_gpio_mode(GPIO_FPGA_PROGRAM | GPIO_OUT);
    gpio_high(GPIO_FPGA_CLOCK);
    pxa_gpio_mode(GPIO_FPGA_CLOCK | GPIO_OUT);
    return 0;
}

static void deinit_io(void)
{
    gpio_high(GPIO_FPGA_DATA);
    gpio_high(GPIO_FPGA_PROGRAM);
    gpio_high(GPIO_FPGA_CLOCK);
}

/* One octet, least significant bit first. */
static void shift_octet(u8 v)
{
    int bit;

    for (bit = 0; bit < 8; bit++) {
        gpio_low(GPIO_FPGA_CLOCK);
        if ((v >> bit) & 1)
            gpio_high(GPIO_FPGA_DATA);
        else
            gpio_low(GPIO_FPGA_DATA);
        gpio_high(GPIO_FPGA_CLOCK);
    }
}

/* -> 0; -1 time-out or status low during the data; -2 done low after the
 * data; -3 status or done low after the extra clocks; -4 I/O set-up failed. */
static int program_fpga(const u8 *data, unsigned int size)
{
    unsigned long deadline = jiffies + FPGA_WAIT_TICKS;
    unsigned int i;

    if (init_io() < 0) {
        printk(KERN_ERR "%s: *** failed to initialize I/O, aborting.\n", MODULE_NAME);
        return -4;
    }

    gpio_low(GPIO_FPGA_PROGRAM);
    delay_fnc(10);
    gpio_high(GPIO_FPGA_PROGRAM);

    while (!gpio_level(GPIO_FPGA_STATUS)) {
        if (time_after(jiffies, deadline)) {
            printk(KERN_WARNING "%s: * wait timed out *\n", MODULE_NAME);
            return -1;
        }
        schedule();
    }

    for (i = 0; i + 1 < size; i += 2) {
        shift_octet(data[i]);
        shift_octet(data[i + 1]);
        if (!gpio_level(GPIO_FPGA_STATUS)) {
            printk(KERN_WARNING "%s: FPGA programming failed at #1\n", MODULE_NAME);
            return -1;
        }
    }
    if (size & 1) {
        shift_octet(data[size - 1]);
        if (!gpio_level(GPIO_FPGA_STATUS)) {
            printk(KERN_WARNING "%s: FPGA programming failed at #2\n", MODULE_NAME);
            return -1;
        }
    }

    delay_fnc(10);
    if (!gpio_level(GPIO_FPGA_DONE)) {
        printk(KERN_WARNING "%s: FPGA programming failed at #3\n", MODULE_NAME);
        return -2;
    }

    for (i = 0; i < FPGA_EXTRA_CLOCKS; i++) {
        gpio_low(GPIO_FPGA_CLOCK);
        gpio_high(GPIO_FPGA_CLOCK);
    }
    if (!gpio_level(GPIO_FPGA_STATUS) || !gpio_level(GPIO_FPGA_DONE))
        return -3;

    delay_fnc(10);
    deinit_io();
    return 0;
}

static int fpga_init_module(void)
{
    int rc;

    printk(KERN_ALERT "%s loading\n", MODULE_NAME);
    adjust_sram_timing();
    rc = program_fpga(bsl_code, FPGA_CFG_SIZE);
    if (rc < 0) {
        printk(KERN_WARNING "%s: failed to program FPGA, rc: %i\n", MODULE_NAME, rc);
        return -EIO;
    }
    printk(KERN_INFO "%s: programmed %u bytes successfully.\n", MODULE_NAME, FPGA_CFG_SIZE);
    return 0;
}

static void fpga_exit_module(void)
{
    printk(KERN_ALERT "%s unloading\n", MODULE_NAME);
}

module_init(fpga_init_module);
module_exit(fpga_exit_module);
