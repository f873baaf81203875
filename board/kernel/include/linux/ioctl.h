/* Board kernel: ioctl number encoding (direction 30-31, size 16-29, type 8-15, nr 0-7). */
#ifndef _BOARD_LINUX_IOCTL_H
#define _BOARD_LINUX_IOCTL_H
#define _IOC_NRSHIFT 0
#define _IOC_TYPESHIFT 8
#define _IOC_SIZESHIFT 16
#define _IOC_DIRSHIFT 30
#define _IOC_NONE 0U
#define _IOC_WRITE 1U
#define _IOC_READ 2U
/* _IOR('k', 1, u32) gives 0x80046B01: direction 2 in the top bits, size 4, type 0x6B, number 1. */
#define _IOC(dir, type, nr, size) \
    (((dir) << _IOC_DIRSHIFT) | ((type) << _IOC_TYPESHIFT) | ((nr) << _IOC_NRSHIFT) | ((size) << _IOC_SIZESHIFT))
#define _IO(type, nr) _IOC(_IOC_NONE, (type), (nr), 0)
#define _IOR(type, nr, t) _IOC(_IOC_READ, (type), (nr), sizeof(t))
#define _IOW(type, nr, t) _IOC(_IOC_WRITE, (type), (nr), sizeof(t))
#define _IOC_DIR(nr) (((nr) >> _IOC_DIRSHIFT) & 3U)
#define _IOC_TYPE(nr) (((nr) >> _IOC_TYPESHIFT) & 0xFFU)
#define _IOC_NR(nr) (((nr) >> _IOC_NRSHIFT) & 0xFFU)
/* The size field has 14 bits, so an argument type may take at most 16383 bytes. */
#define _IOC_SIZE(nr) (((nr) >> _IOC_SIZESHIFT) & 0x3FFFU)
#endif
