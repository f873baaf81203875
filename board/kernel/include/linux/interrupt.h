/* Board kernel: interrupts, with the handler signature of this kernel. */
#ifndef _BOARD_LINUX_INTERRUPT_H
#define _BOARD_LINUX_INTERRUPT_H
#include <linux/types.h>

struct pt_regs {
    unsigned long uregs[18];
};

typedef int irqreturn_t;
#define IRQ_NONE 0
#define IRQ_HANDLED 1

#define SA_INTERRUPT 0x20000000 /* fast interrupt: runs with interrupts off */
#define SA_SHIRQ 0x04000000

typedef irqreturn_t (*kvt_irq_handler_t)(int, void *, struct pt_regs *);

#ifdef __cplusplus
extern "C" {
#endif
int request_irq(unsigned int irq, kvt_irq_handler_t handler, unsigned long irqflags,
                const char *devname, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);
#ifdef __cplusplus
}
#endif

#endif
