/* Board kernel: error numbers (Linux values). */
#ifndef _BOARD_LINUX_ERRNO_H
#define _BOARD_LINUX_ERRNO_H
#define EPERM 1
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define ENXIO 6
#define E2BIG 7
#define EBADF 9
#define EAGAIN 11
#define ENOMEM 12
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#define ESPIPE 29
#define ENOSPC 28
#define ENOSYS 38
#define ETIMEDOUT 110
#define ENOIOCTLCMD 515 /* no such ioctl for this device */
#endif
