#pragma once
// The messages between a program and a device node of the simulated board,
// where the node is a Unix seqpacket socket of the board process. Program
// and board run on the same machine: host byte order, fixed-size records.
//
// open:  connect, send OPEN; the reply carries the readiness eventfd
//        (SCM_RIGHTS) that stands for the device in select()/poll().
// read:  READ with the caller's buffer address and count; the board's
//        copy_to_user writes into the caller's memory.
// ioctl: IOCTL with the command and the raw argument (a value or an address).
// close: close the socket; the board releases the file.
#include <cstdint>

namespace kvt::devwire {

constexpr uint32_t kMagic = 0x4B564456; // "KVDV"

enum Op : uint32_t { OP_OPEN = 1, OP_READ = 2, OP_IOCTL = 3 };

struct Request {
    uint32_t magic;
    uint32_t op;
    int32_t pid;    // the caller; the board checks it against the socket's credentials
    uint32_t flags; // open flags (OP_OPEN)
    uint32_t cmd;   // ioctl command (OP_IOCTL)
    uint32_t pad;
    uint64_t arg;   // buffer address (OP_READ) or the ioctl argument
    uint64_t count; // OP_READ
};
static_assert(sizeof(Request) == 40);

struct Reply {
    uint32_t magic;
    uint32_t op;
    int64_t result; // >= 0, or -errno
};
static_assert(sizeof(Reply) == 16);

} // namespace kvt::devwire
