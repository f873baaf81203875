/*
 * Gives drivers microsecond and millisecond delays that sleep the calling thread.
 */
#ifndef _BOARD_LINUX_DELAY_H
#define _BOARD_LINUX_DELAY_H
#ifdef __cplusplus
extern "C" {
#endif
void udelay(unsigned long usecs);
void mdelay(unsigned long msecs);
#ifdef __cplusplus
}
#endif
#endif
