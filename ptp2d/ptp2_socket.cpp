/*
 * Wraps the POSIX socket calls so that a failure is logged with the socket's name and errno text
 * while the result still reaches the caller. The option helpers all end in socket_set_option and
 * socket_bind_port ends in socket_bind_addr, so each kind of failure is logged in one place. A
 * failed option or bind leaves the descriptor open; closing it is up to the caller.
 */
#include "ptp2_socket.h"

#include "kvt_log.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int socket_create(int domain, int type, int protocol, const char *name)
{
    int fd = socket(domain, type, protocol);
    if (fd < 0)
        kvt_log(LOG_ERR, "SOCKET: *** failed to create %s socket: %s", name, strerror(errno));
    return fd;
}

int socket_set_option(int fd, int level, int option, const void *value, socklen_t length, const char *action,
                      const char *name)
{
    int rc = setsockopt(fd, level, option, value, length);
    if (rc < 0)
        kvt_log(LOG_ERR, "SOCKET: *** failed to %s on %s socket (fd %i): %s", action, name, fd, strerror(errno));
    return rc;
}

int socket_set_int_option(int fd, int level, int option, int value, const char *action, const char *name)
{
    return socket_set_option(fd, level, option, &value, sizeof value, action, name);
}

int socket_set_reuse_flag(int fd, int value, const char *name)
{
    return socket_set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, value, "set reuse flag", name);
}

int socket_set_dscp_priority(int fd, int value, const char *name)
{
    return socket_set_int_option(fd, IPPROTO_IP, IP_TOS, value, "set DSCP priority", name);
}

int socket_bind_addr(int fd, const sockaddr_in *address, const char *name)
{
    int rc = bind(fd, reinterpret_cast<const sockaddr *>(address), sizeof *address);
    if (rc < 0) {
        const u32 a = ntohl(address->sin_addr.s_addr);
        kvt_log(LOG_ERR, "SOCKET: *** failed to bind addr:port %u.%u.%u.%u:%i to %s socket (fd %i): %s", a >> 24,
                (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, (int)ntohs(address->sin_port), name, fd, strerror(errno));
    }
    return rc;
}

int socket_bind_port(int fd, u32 address, u16 port, const char *name)
{
    // Value-initialised so that the structure's padding bytes are zero when bind reads it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return socket_bind_addr(fd, &a, name);
}

void socket_close(int *fd, const char *)
{
    // The -1 stored afterwards makes a second call harmless; otherwise it could close a descriptor
    // number that has since been reused.
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}
