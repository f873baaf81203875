/*
 * Board kernel: spinlocks.
 *
 * One simulated CPU: every spinlock, and the interrupt thread around each
 * handler call, holds the board's single CPU lock, so a holder excludes both
 * the interrupt handler and every other kernel path, as on the uniprocessor
 * board with interrupts off.
 *
 * The board stops with a message where the real board would deadlock: a
 * spinlock taken again by its holder, or a lock that the interrupt handler
 * takes being taken elsewhere without interrupts off.
 */
#ifndef _BOARD_LINUX_SPINLOCK_H
#define _BOARD_LINUX_SPINLOCK_H
#include <linux/types.h>

typedef struct {
    int held;         /* for the board's own checks */
    int irq_user;     /* taken in the interrupt handler */
    int plain_user;   /* taken in process context with interrupts on */
} spinlock_t;

#define SPIN_LOCK_UNLOCKED ((spinlock_t){0, 0, 0})
#define DEFINE_SPINLOCK(x) spinlock_t x = {0, 0, 0}

#ifdef __cplusplus
extern "C" {
#endif
void kvt_cpu_irq_disable(void);
void kvt_cpu_irq_enable(void);
void kvt_spin_lock(spinlock_t *lock, int irqs_off);
void kvt_spin_unlock(spinlock_t *lock);
#ifdef __cplusplus
}
#endif

#define spin_lock_init(l) ((l)->held = 0, (l)->irq_user = 0, (l)->plain_user = 0)
#define spin_lock(l) kvt_spin_lock((l), 0)
#define spin_unlock(l) kvt_spin_unlock(l)
#define spin_lock_irqsave(l, flags) ((flags) = 1, kvt_spin_lock((l), 1))
#define spin_unlock_irqrestore(l, flags) ((void)(flags), kvt_spin_unlock(l))
#define spin_lock_irq(l) kvt_spin_lock((l), 1)
#define spin_unlock_irq(l) kvt_spin_unlock(l)
#define local_irq_save(flags) ((flags) = 1, kvt_cpu_irq_disable())
#define local_irq_restore(flags) ((void)(flags), kvt_cpu_irq_enable())

#endif
