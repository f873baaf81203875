/*
 * What the module board's own kernel exports to the TSU driver: the queue of
 * capture events and the UTC, leap second and PPS capture source values.
 */
#ifndef _BOARD_ASM_ARCH_KVT_BOARD_H
#define _BOARD_ASM_ARCH_KVT_BOARD_H
#include <linux/types.h>
#include "kvtptphw.h"
#ifdef __cplusplus
extern "C" {
#endif
/* Takes a copy of the record during the call; interrupt context. */
int ucap_fifo_push(const RAW_UCAP_TIMESTAMP_INFO *info);
extern FPGA_LEAP_INFO leap_info;
extern int utc_offs;
extern int pps_cap_src;
#ifdef __cplusplus
}
#endif
#endif
