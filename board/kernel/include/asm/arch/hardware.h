#ifndef _BOARD_ASM_ARCH_HARDWARE_H
#define _BOARD_ASM_ARCH_HARDWARE_H
#include <asm/io.h>
/* A processor register by physical address, reached through the accessors
 * only: __raw_readl(&MSC1), __raw_writel(v, &GPSR(x)). */
#define __REG(paddr) (*(volatile u32 *)kvt_io_p2v(paddr))
#endif
