/*
 * Board kernel: I/O memory. ioremap() gives a window that cannot be touched
 * directly (any plain access faults); the accessors below reach the device
 * models behind it.
 */
#ifndef _BOARD_ASM_IO_H
#define _BOARD_ASM_IO_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
void __iomem *ioremap(unsigned long phys_addr, size_t size);
void iounmap(volatile void __iomem *addr);
u16 __raw_readw(const volatile void __iomem *addr);
void __raw_writew(u16 value, volatile void __iomem *addr);
u32 __raw_readl(const volatile void __iomem *addr);
void __raw_writel(u32 value, volatile void __iomem *addr);
/* The board's static mapping of the processor's own registers. */
volatile void __iomem *kvt_io_p2v(unsigned long phys_addr);
#ifdef __cplusplus
}
#endif
#define ioremap_nocache(p, s) ioremap((p), (s))
#define readw(a) __raw_readw(a)
#define writew(v, a) __raw_writew((v), (a))
#define readl(a) __raw_readl(a)
#define writel(v, a) __raw_writel((v), (a))
#endif
