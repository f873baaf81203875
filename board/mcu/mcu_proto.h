#pragma once
// Requests between the board's USB bus (the libusb shim) and the TSU
// microcontroller model, over the model's Unix socket (SOCK_SEQPACKET, one
// request and one reply per connection).
//
// A request is a header and, for writes and text commands, data; a reply is a
// result word (a byte count, 0, or a negative errno) and, for reads, data.
#include "kvt_tgt.h"

#include <cstddef>

// Socket of the model inside a board; KVT_MCU_SOCKET overrides it.
inline constexpr const char *MCU_DEFAULT_SOCKET = "/dev/kvt_mcu";
inline constexpr const char *MCU_SOCKET_ENV = "KVT_MCU_SOCKET";

enum mcu_op : u32 {
    MCU_OP_DESCRIBE = 1,   // reply data: mcu_descriptor
    MCU_OP_OPEN = 2,       // result: a handle number
    MCU_OP_CLOSE = 3,      // handle
    MCU_OP_CLAIM = 4,      // handle, value = interface
    MCU_OP_RELEASE = 5,    // handle, value = interface
    MCU_OP_RESET = 6,      // handle
    MCU_OP_BULK_WRITE = 7, // handle, value = endpoint, data
    MCU_OP_BULK_READ = 8,  // handle, value = endpoint, size, timeout_ms
    MCU_OP_COMMAND = 9,    // data: a text command for tests and tools; reply: text
};

struct KVT_PACKED mcu_request {
    u32 op;
    i32 handle;
    i32 value;
    i32 size;
    i32 timeout_ms;
};
KVT_ASSERT_SIZE(mcu_request, 20);

inline mcu_request mcu_make_request(u32 op, i32 handle, i32 value, i32 size = 0, i32 timeout_ms = 0)
{
    return mcu_request{op, handle, value, size, timeout_ms};
}

struct KVT_PACKED mcu_reply {
    i32 result;
};
KVT_ASSERT_SIZE(mcu_reply, 4);

struct KVT_PACKED mcu_descriptor {
    u16 vendor;
    u16 product;
};
KVT_ASSERT_SIZE(mcu_descriptor, 4);

// Most data a request or a reply carries.
inline constexpr size_t MCU_MAX_DATA = 16384;
