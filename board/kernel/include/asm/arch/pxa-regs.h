/* Board kernel: the PXA270 registers the drivers use. */
#ifndef _BOARD_ASM_ARCH_PXA_REGS_H
#define _BOARD_ASM_ARCH_PXA_REGS_H
#include <asm/arch/hardware.h>
#include <asm/irq.h>

/* Static memory controller: MSC0 nCS0/1, MSC1 nCS2/3, MSC2 nCS4/5. */
#define PXA_MEMC_PHYS 0x48000000UL
#define MSC0 __REG(0x48000008)
#define MSC1 __REG(0x4800000C)
#define MSC2 __REG(0x48000010)

/* GPIO: level, direction, set and clear, 32 lines per register, GPIO 96-120 in bank 3. */
#define PXA_GPIO_PHYS 0x40E00000UL
#define PXA_GPIO_SIZE 0x200
#define __GPIO_BANK_OFF(x) ((x) < 96 ? ((unsigned long)(x) >> 5) * 4 : 0x100UL)
#define GPLR(x) __REG(0x40E00000UL + __GPIO_BANK_OFF(x))
#define GPDR(x) __REG(0x40E0000CUL + __GPIO_BANK_OFF(x))
#define GPSR(x) __REG(0x40E00018UL + __GPIO_BANK_OFF(x))
#define GPCR(x) __REG(0x40E00024UL + __GPIO_BANK_OFF(x))
#define GPIO_bit(x) (1u << ((x) & 0x1f))

#define GPIO_MD_MASK_NR 0x07f
#define GPIO_MD_MASK_DIR 0x080
#define GPIO_IN 0x000
#define GPIO_OUT 0x080

#define IRQ_GPIO(x) ((x) < 2 ? IRQ_GPIO0 + (x) : 0)

#ifdef __cplusplus
extern "C" {
#endif
/* Sets the direction (GPIO_IN/GPIO_OUT) of the line in the low bits. */
void pxa_gpio_mode(int gpio_mode);
#ifdef __cplusplus
}
#endif

#endif
