#pragma once
// Frames of the protocol engine: the zero-filled buffers outgoing messages are
// built in, the descriptor PTP2_Message that carries a frame between the port
// interface and the engine, a counted string and a few identity helpers.
//
// Ownership: a PTP2_Message owns its buffer. PTP2_Message_T_copy shares the
// buffer, so exactly one of the holders may free it; a received message handed
// to a receive operation belongs to that operation.
#include "kvtptp.h"

// Peer address of a frame: protocol (1 UDP/IPv4, 3 IEEE 802.3), the length of
// the text and the text itself (dotted IPv4 address, not always terminated).
#define PTP2_PORT_ADDRESS_TEXT 16
struct PTP2_PortAddress_T {
    u16 network_protocol_;
    u16 address_length_;
    char address_[PTP2_PORT_ADDRESS_TEXT];
};
static_assert(sizeof(PTP2_PortAddress_T) == 20, "the address record travels in event payloads");

#define PTP2_UDP_IPV4 1
#define PTP2_IEEE_802_3 3

// Bit 0 of the flag byte: pad a short event message (Sync, Delay_Req).
#define PTP2_MESSAGE_FLAG_PAD 0x01

struct PTP2_Message {
    u32 buffer_length_;
    u8 *buffer_;     // owned, heap
    u32 ptp_length_;
    u8 *ptp_header_; // inside buffer_
    u8 transport_protocol_; // set by the multicast build's port interface; 0 elsewhere
    u8 message_type_;
    u8 flags_;
    PTP2_PortAddress_T peer_address_;
};

void PTP2_Message_T_init(PTP2_Message *msg);
void PTP2_Message_T_reset(PTP2_Message *msg);
// Frees the buffer when there is one, then clears the descriptor.
void PTP2_Message_T_free(PTP2_Message *msg);
// Copies every field; the buffer is shared, not duplicated.
void PTP2_Message_T_copy(PTP2_Message *dst, const PTP2_Message *src);
// Takes a heap buffer of the given length (the descriptor owns it from now on).
void PTP2_Message_T_set(PTP2_Message *msg, u8 *buffer, u32 length, u8 messageType, u16 networkProtocol, u8 flags);

// Frees a message when it goes out of scope unless it was released: for
// receive paths with several exits.
class PTP2_MessageGuard {
public:
    explicit PTP2_MessageGuard(PTP2_Message *msg) : msg_(msg) {}
    PTP2_MessageGuard(const PTP2_MessageGuard &) = delete;
    PTP2_MessageGuard &operator=(const PTP2_MessageGuard &) = delete;
    ~PTP2_MessageGuard()
    {
        if (msg_)
            PTP2_Message_T_free(msg_);
    }
    // The message was stored elsewhere, which now owns its buffer.
    void release() { msg_ = nullptr; }

private:
    PTP2_Message *msg_;
};

// Zero-filled heap buffers. Each type has its fixed size; the signaling and
// management buffers are sized from the whole message they will carry (the
// TLVs follow the fixed part), never smaller than the fixed part.
// All are freed with PTP2_FrameBuffer_destroy (or by the message that owns them).
u8 *PTP2_FrameBuffer_create(u32 size); // null when no memory or size 0
void PTP2_FrameBuffer_destroy(u8 *buffer);

#define PTP2_FRAME_BUFFER_TYPE(T, SIZE)                                                                             \
    inline constexpr u32 T##_SIZE = SIZE;                                                                            \
    inline void T##_init(u8 *buffer) { __builtin_memset(buffer, 0, SIZE); }                                          \
    inline void T##_cleanup(u8 *) {}                                                                                 \
    inline u8 *T##_create() { return PTP2_FrameBuffer_create(SIZE); }

PTP2_FRAME_BUFFER_TYPE(PTP2_Announce_T, PTP2_ANNOUNCE_LENGTH)
PTP2_FRAME_BUFFER_TYPE(PTP2_Sync_T, PTP2_SYNC_LENGTH)
PTP2_FRAME_BUFFER_TYPE(PTP2_FollowUp_T, PTP2_FOLLOWUP_LENGTH)
PTP2_FRAME_BUFFER_TYPE(PTP2_DelayResp_T, PTP2_DELAY_RESP_LENGTH)
PTP2_FRAME_BUFFER_TYPE(PTP2_PdelayReq_T, PTP2_PDELAY_REQ_LENGTH)
PTP2_FRAME_BUFFER_TYPE(PTP2_PdelayResp_T, PTP2_PDELAY_RESP_LENGTH)
PTP2_FRAME_BUFFER_TYPE(PTP2_PdelayRespFollowUp_T, PTP2_PDELAY_RESP_FOLLOWUP_LENGTH)
#undef PTP2_FRAME_BUFFER_TYPE

static_assert(PTP2_Announce_T_SIZE == 64 && PTP2_Sync_T_SIZE == 44 && PTP2_FollowUp_T_SIZE == 44 &&
                  PTP2_DelayResp_T_SIZE == 54 && PTP2_PdelayReq_T_SIZE == 54 && PTP2_PdelayResp_T_SIZE == 54 &&
                  PTP2_PdelayRespFollowUp_T_SIZE == 54,
              "frame buffer sizes");

// A new 64-byte copy of an Announce; null when no memory.
u8 *PTP2_Announce_T_clone(const u8 *announce);

inline constexpr u32 PTP2_Signaling_T_SIZE = PTP2_SIGNALING_LENGTH;
inline constexpr u32 PTP2_ManagementMsg_T_SIZE = PTP2_MANAGEMENT_LENGTH;
static_assert(PTP2_Signaling_T_SIZE == 44 && PTP2_ManagementMsg_T_SIZE == 48, "frame buffer sizes");
// messageLength octets (header, fixed part and TLVs), at least the fixed part.
u8 *PTP2_Signaling_T_create(u32 messageLength);
u8 *PTP2_ManagementMsg_T_create(u32 messageLength);

// Counted string: a heap copy of the characters, not terminated.
struct PTP2_String_T {
    u32 length_;
    char *text_;
};
PTP2_String_T *PTP2_String_T_create(const char *text); // null when no memory
void PTP2_String_T_destroy(PTP2_String_T *string);

u64 PTP2_hton64(u64 v);
u64 PTP2_ntoh64(u64 v);
int PTP2_isEqualClockIdentity(const u8 *a, const u8 *b);
// |v|; the one value without a magnitude, -2^63, gives 2^63 - 1.
i64 PTP2_llabs(i64 v);
