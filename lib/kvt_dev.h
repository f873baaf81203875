#pragma once
// Device access: /dev/tsudev and the other device nodes of the board.
//
// The calls behave as the system calls open/read/ioctl/close: a result of -1
// sets errno. The descriptor that kvt_dev_open() returns works in select()
// and poll() for reading. On the real board these are the system calls; on
// the simulated board the node is a socket of the board process, and these
// calls carry each request there. Several threads may share one descriptor.
//
// KVT_DEVDIR, when set, replaces the "/dev" prefix of a node path (tests
// that run a board process outside a board).
#include <sys/types.h>

#include <cstddef>
#include <string>

// The node path after the KVT_DEVDIR substitution.
std::string kvt_dev_node_path(const char *path);

int kvt_dev_open(const char *path, int flags);
ssize_t kvt_dev_read(int fd, void *buf, size_t count);
int kvt_dev_ioctl(int fd, unsigned long request, unsigned long arg);
int kvt_dev_close(int fd);

// An ioctl whose argument is an address.
template <typename T> inline int kvt_dev_ioctl(int fd, unsigned long request, T *arg)
{
    return kvt_dev_ioctl(fd, request, reinterpret_cast<unsigned long>(arg));
}
