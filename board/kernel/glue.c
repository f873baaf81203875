/*
 * Board kernel glue, compiled like a driver against the board kernel's own
 * headers: the only code that knows struct file and struct file_operations.
 * The C++ side of the kernel (kernel.cpp) holds files as opaque handles and
 * calls the file operations through these functions.
 */
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/poll.h>

struct kvt_glue_file {
    struct file file;
    struct inode inode;
    poll_table table;
    void *owner; /* the C++ OpenFile */
};

/* Implemented by the C++ side: the file waits on the queue. */
void kvt_file_wait_on(void *owner, const void *queue);

/* The board process's allocator, for one small object per open. */
void *kvt_glue_alloc(size_t n);
void kvt_glue_free(void *p);

static void glue_qproc(struct file *filp, wait_queue_head_t *q, poll_table *pt)
{
    struct kvt_glue_file *f = container_of(pt, struct kvt_glue_file, table);

    (void)filp;
    kvt_file_wait_on(f->owner, q);
}

struct kvt_glue_file *kvt_glue_file_new(const void *fops, unsigned int major, unsigned int flags, void *owner)
{
    struct kvt_glue_file *f = kvt_glue_alloc(sizeof(*f));

    if (!f)
        return NULL;
    f->file.f_op = fops;
    f->file.f_flags = flags;
    f->file.f_pos = 0;
    f->file.private_data = NULL;
    f->inode.i_rdev = major << 20;
    f->table.qproc = glue_qproc;
    f->owner = owner;
    return f;
}

void kvt_glue_file_free(struct kvt_glue_file *f)
{
    kvt_glue_free(f);
}

int kvt_glue_open(struct kvt_glue_file *f)
{
    if (!f->file.f_op->open)
        return 0;
    return f->file.f_op->open(&f->inode, &f->file);
}

int kvt_glue_release(struct kvt_glue_file *f)
{
    if (!f->file.f_op->release)
        return 0;
    return f->file.f_op->release(&f->inode, &f->file);
}

long kvt_glue_read(struct kvt_glue_file *f, unsigned long user_addr, unsigned long count)
{
    if (!f->file.f_op->read)
        return -EINVAL;
    return f->file.f_op->read(&f->file, (char __user *)user_addr, count, &f->file.f_pos);
}

long kvt_glue_ioctl(struct kvt_glue_file *f, unsigned int cmd, unsigned long arg)
{
    if (!f->file.f_op->unlocked_ioctl)
        return -ENOTTY;
    return f->file.f_op->unlocked_ioctl(&f->file, cmd, arg);
}

/* A device without poll is always readable and writable, as in the kernel. */
unsigned int kvt_glue_poll(struct kvt_glue_file *f)
{
    if (!f->file.f_op->poll)
        return POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;
    return f->file.f_op->poll(&f->file, &f->table);
}

loff_t no_llseek(struct file *file, loff_t offset, int origin)
{
    (void)file;
    (void)offset;
    (void)origin;
    return -ESPIPE;
}
