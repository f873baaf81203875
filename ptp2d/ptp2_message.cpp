/*
 * Manages heap-backed frames: zero-filled buffers are allocated here, handed to a message
 * descriptor that then owns them, and freed through that descriptor or directly. Init and reset
 * only clear a descriptor, so a buffer it holds must be freed or handed on beforehand. Counted
 * strings follow the same create and destroy pattern, and small helpers cover byte order, identity
 * comparison and magnitudes.
 */
#include "ptp2_message.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <endian.h>

void PTP2_Message_T_init(PTP2_Message *msg) { std::memset(msg, 0, sizeof *msg); }

void PTP2_Message_T_reset(PTP2_Message *msg) { std::memset(msg, 0, sizeof *msg); }

void PTP2_Message_T_free(PTP2_Message *msg)
{
    if (!msg)
        return;
    PTP2_FrameBuffer_destroy(msg->buffer_);
    PTP2_Message_T_reset(msg);
}

void PTP2_Message_T_copy(PTP2_Message *dst, const PTP2_Message *src)
{
    // Copying an object onto itself with memcpy is undefined, so that case is skipped.
    if (dst != src)
        std::memcpy(dst, src, sizeof *dst);
}

void PTP2_Message_T_set(PTP2_Message *msg, u8 *buffer, u32 length, u8 messageType, u16 networkProtocol, u8 flags)
{
    // A buffer already held is overwritten, not freed, and only the protocol of the peer address
    // is set: release the old frame first and fill in the address afterwards.
    msg->buffer_ = buffer;
    msg->ptp_header_ = buffer;
    msg->buffer_length_ = length;
    msg->ptp_length_ = length;
    msg->message_type_ = messageType;
    msg->flags_ = flags;
    msg->peer_address_.network_protocol_ = networkProtocol;
}

u8 *PTP2_FrameBuffer_create(u32 size)
{
    if (size == 0)
        return nullptr;
    return static_cast<u8 *>(std::calloc(1, size));
}

void PTP2_FrameBuffer_destroy(u8 *buffer) { std::free(buffer); }

u8 *PTP2_Announce_T_clone(const u8 *announce)
{
    if (!announce)
        return nullptr;
    u8 *copy = PTP2_Announce_T_create();
    if (copy)
        std::memcpy(copy, announce, PTP2_Announce_T_SIZE);
    return copy;
}

u8 *PTP2_Signaling_T_create(u32 messageLength)
{
    return PTP2_FrameBuffer_create(messageLength > PTP2_Signaling_T_SIZE ? messageLength : PTP2_Signaling_T_SIZE);
}

u8 *PTP2_ManagementMsg_T_create(u32 messageLength)
{
    return PTP2_FrameBuffer_create(messageLength > PTP2_ManagementMsg_T_SIZE ? messageLength
                                                                              : PTP2_ManagementMsg_T_SIZE);
}

PTP2_String_T *PTP2_String_T_create(const char *text)
{
    if (!text)
        return nullptr;
    auto *string = static_cast<PTP2_String_T *>(std::calloc(1, sizeof(PTP2_String_T)));
    if (!string)
        return nullptr;
    size_t n = std::strlen(text);
    // malloc(0) may return null, which would read as a lack of memory, so an empty text still gets
    // one byte.
    string->text_ = static_cast<char *>(std::malloc(n ? n : 1));
    if (!string->text_) {
        std::free(string);
        return nullptr;
    }
    std::memcpy(string->text_, text, n);
    string->length_ = (u32)n;
    return string;
}

void PTP2_String_T_destroy(PTP2_String_T *string)
{
    if (!string)
        return;
    std::free(string->text_);
    std::free(string);
}

u64 PTP2_hton64(u64 v) { return htobe64(v); }
u64 PTP2_ntoh64(u64 v) { return be64toh(v); }

int PTP2_isEqualClockIdentity(const u8 *a, const u8 *b) { return std::memcmp(a, b, 8) == 0; }

i64 PTP2_llabs(i64 v)
{
    // Negating this value would overflow, which is undefined for signed integers.
    if (v == INT64_MIN)
        return INT64_MAX;
    return v < 0 ? -v : v;
}
