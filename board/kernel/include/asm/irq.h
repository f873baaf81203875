#ifndef _BOARD_ASM_IRQ_H
#define _BOARD_ASM_IRQ_H
/* PXA270: GPIO 0 and 1 have interrupts 8 and 9 of their own. */
#define IRQ_GPIO0 8
#define IRQ_GPIO1 9
#endif
