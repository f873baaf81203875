/* Board kernel: copies between the caller's memory and the kernel. They
 * return the number of bytes NOT copied (0 on success), as the kernel does. */
#ifndef _BOARD_ASM_UACCESS_H
#define _BOARD_ASM_UACCESS_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
#ifdef __cplusplus
}
#endif
#endif
