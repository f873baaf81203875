/* Board kernel: the tick counter, HZ 100. */
#ifndef _BOARD_LINUX_JIFFIES_H
#define _BOARD_LINUX_JIFFIES_H
#define HZ 100
#ifdef __cplusplus
extern "C" {
#endif
unsigned long kvt_jiffies(void);
#ifdef __cplusplus
}
#endif
#define jiffies (kvt_jiffies())
/* The signed difference keeps the order right when the counter wraps: 5 counts as after ULONG_MAX,
   since the subtraction gives -6. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#endif
