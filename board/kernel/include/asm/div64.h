/*
 * Board kernel: 64-bit by 32-bit division, the only one kernel C may use.
 * do_div(n, base): n (a u64 lvalue) becomes the quotient; the remainder is
 * the result.
 */
#ifndef _BOARD_ASM_DIV64_H
#define _BOARD_ASM_DIV64_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
u32 kvt_div64_32(u64 *n, u32 base);
#ifdef __cplusplus
}
#endif
#define do_div(n, base) kvt_div64_32(&(n), (base))
#endif
