#pragma once
// Socket helpers of the daemon's transports: each failure is logged at
// LOG_ERR with the socket's name, and the system call's result is returned.
#include <netinet/in.h>
#include <sys/socket.h>

#include "kvt_tgt.h"

int socket_create(int domain, int type, int protocol, const char *name);
int socket_set_option(int fd, int level, int option, const void *value, socklen_t length, const char *action,
                      const char *name);
int socket_set_int_option(int fd, int level, int option, int value, const char *action, const char *name);
int socket_set_reuse_flag(int fd, int value, const char *name);
// The TOS octet of every datagram the socket sends.
int socket_set_dscp_priority(int fd, int value, const char *name);
int socket_bind_addr(int fd, const sockaddr_in *address, const char *name);
// Address and port in host order.
int socket_bind_port(int fd, u32 address, u16 port, const char *name);
// Closes a descriptor that is not negative and sets it to -1.
void socket_close(int *fd, const char *name);
