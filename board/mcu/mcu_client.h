#pragma once
// One request to the microcontroller model: connect, send, wait for the reply.
// Used by the libusb shim and by the model's own command-line client.
#include "kvt_fd.h"
#include "mcu_proto.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <vector>

inline const char *mcu_socket_path()
{
    const char *path = getenv(MCU_SOCKET_ENV);
    return path && *path ? path : MCU_DEFAULT_SOCKET;
}

// → the model's result (>= 0, or a negative errno it gave), or a negative errno
// of the socket itself (-ENODEV when the model is not there). Reply data goes to
// out (at most out_size bytes), its length to *out_len.
inline int mcu_call(const mcu_request &request, const void *data, size_t data_len, void *out,
                    size_t out_size, size_t *out_len)
{
    if (out_len)
        *out_len = 0;
    if (data_len > MCU_MAX_DATA)
        return -EINVAL;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const char *path = mcu_socket_path();
    if (strlen(path) >= sizeof addr.sun_path)
        return -ENAMETOOLONG;
    strcpy(addr.sun_path, path);

    kvt_unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd)
        return -errno;
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return -ENODEV;
    // The model answers a read within its time-out; never wait for ever on a
    // model that hangs.
    timeval tv{};
    tv.tv_sec = 5 + (request.timeout_ms > 0 ? request.timeout_ms / 1000 : 0);
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::vector<u8> message(sizeof request + data_len);
    memcpy(message.data(), &request, sizeof request);
    if (data_len)
        memcpy(message.data() + sizeof request, data, data_len);
    if (send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
        return -EIO;

    std::vector<u8> reply(sizeof(mcu_reply) + MCU_MAX_DATA);
    ssize_t n = recv(fd.get(), reply.data(), reply.size(), 0);
    if (n < static_cast<ssize_t>(sizeof(mcu_reply)))
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? -ETIMEDOUT : -EIO;
    mcu_reply head;
    memcpy(&head, reply.data(), sizeof head);
    size_t got = static_cast<size_t>(n) - sizeof head;
    if (got > out_size)
        got = out_size;
    if (got && out)
        memcpy(out, reply.data() + sizeof head, got);
    if (out_len)
        *out_len = got;
    return head.result;
}
