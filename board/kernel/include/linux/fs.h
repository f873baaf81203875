/* Board kernel: files and character devices. */
#ifndef _BOARD_LINUX_FS_H
#define _BOARD_LINUX_FS_H
#include <linux/types.h>
#include <linux/poll.h>

struct module;

struct inode {
    unsigned int i_rdev; /* major << 20 | minor */
};

/* Major 240 with minor 3 is stored as 0x0F000003, and these take the two parts back out. */
#define MAJOR(dev) ((unsigned int)(dev) >> 20)
#define MINOR(dev) ((unsigned int)(dev) & 0xFFFFF)
#define iminor(inode) MINOR((inode)->i_rdev)

/* The access mode is a two-bit value rather than flags, so mask with O_ACCMODE and compare;
   O_RDONLY is 0 and cannot be tested as a bit. */
#define O_ACCMODE 00000003
#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_NONBLOCK 00004000

struct file {
    const struct file_operations *f_op;
    unsigned int f_flags;
    loff_t f_pos;
    void *private_data;
};

/* A driver may leave slots null: the glue then treats open and release as successful, read as
   -EINVAL, unlocked_ioctl as -ENOTTY and poll as always ready. */
struct file_operations {
    struct module *owner;
    loff_t (*llseek)(struct file *, loff_t, int);
    ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
    ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
    unsigned int (*poll)(struct file *, struct poll_table_struct *);
    long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
    int (*open)(struct inode *, struct file *);
    int (*release)(struct inode *, struct file *);
};

#ifdef __cplusplus
extern "C" {
#endif
/* Also creates the device node /dev/<name> of the board. */
int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops);
int unregister_chrdev(unsigned int major, const char *name);
loff_t no_llseek(struct file *file, loff_t offset, int origin);
#ifdef __cplusplus
}
#endif

#endif
