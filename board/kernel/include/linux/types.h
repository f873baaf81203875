/* Board kernel: basic types. */
#ifndef _BOARD_LINUX_TYPES_H
#define _BOARD_LINUX_TYPES_H

typedef __UINT8_TYPE__ u8;
typedef __UINT16_TYPE__ u16;
typedef __UINT32_TYPE__ u32;
typedef __UINT64_TYPE__ u64;
typedef __INT8_TYPE__ s8;
typedef __INT16_TYPE__ s16;
typedef __INT32_TYPE__ s32;
typedef __INT64_TYPE__ s64;
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ssize_t;
typedef long long loff_t;
typedef int pid_t;

#ifndef NULL
#define NULL ((void *)0)
#endif

/* Address-space markers; documentation only in this kernel. */
#define __user
#define __iomem
#define __init
#define __exit
#define __initdata

#endif
