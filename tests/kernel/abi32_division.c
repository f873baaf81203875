/* Kernel C that divides 64 bits by 32 without do_div: the 32-bit check of
 * the kernel build must refuse it. */
#include <linux/types.h>

u64 kvt_abi32_bad_division(u64 n, u32 base);

u64 kvt_abi32_bad_division(u64 n, u32 base)
{
    return n / base;
}
