/*
 * Answers the services that the message handler calls on its port, the clock, the time-stamp queue
 * and the port interface, using plain fields a test sets beforehand. Getters copy values out of
 * PTP2_Port_T, while updates and timer calls are appended or counted there for the test to check.
 * State that belongs to no port (stamps, clock reading, sent frames, wait arguments) lives in the
 * one MsgWorld behind msgWorld(). That object outlives a test, so msgWorldReset() has to run
 * before each one, and a stamp has to be pushed before the handler looks it up.
 */
#include "msg_fake_port.h"

#include "ptp2_msg_services.h"
#include "ptp2_time.h"

#include <cstdlib>

MsgWorld &msgWorld()
{
    static MsgWorld world;
    return world;
}

void msgWorldReset()
{
    MsgWorld &w = msgWorld();
    // Cleanup goes first so that stamps left by the previous test are given up before init starts
    // the handler afresh.
    PTP2_TimestampHandler_T_cleanup(&w.stamps);
    PTP2_TimestampHandler_T_init(&w.stamps);
    PTP2_Time_T_init(&w.now);
    w.transportSpecific = 0;
    w.sent.clear();
    w.waits.clear();
    // The count of unanswered Delay_Reqs is read without a handler argument, so it would carry
    // over into the next test.
    PTP2_PTPMessages_T_resetDelayReqRule();
}

PTP2_Time_T timeOf(u64 seconds, u32 nanoseconds)
{
    PTP2_Time_T t;
    PTP2_Time_T_set(&t, seconds, nanoseconds, 1);
    return t;
}

// The buffer belongs to whoever gets the returned message, so only one copy of it may be freed.
PTP2_Message receivedFrame(const std::vector<u8> &bytes, const char *peer)
{
    // An empty frame still gets a one-octet buffer, but its recorded length stays 0.
    u8 *copy = PTP2_FrameBuffer_create(bytes.empty() ? 1 : (u32)bytes.size());
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    // The message type is the low half of the first octet: 0x1B gives 0x0B.
    PTP2_Message_T_set(&msg, copy, (u32)bytes.size(), bytes.size() ? bytes[0] & 0x0F : 0, PTP2_UDP_IPV4, 0);
    msg.peer_address_.address_length_ = (u16)std::strlen(peer);
    std::strncpy(msg.peer_address_.address_, peer, sizeof msg.peer_address_.address_);
    return msg;
}

void pushStamp(const PTP2_PORT_IDENTITY &id, u16 sequenceId, u64 seconds, u32 nanoseconds)
{
    PTP2_TimeStamp_T *r = PTP2_TimeStamp_T_create();
    r->source_port_identity_ = id;
    r->sequence_id_ = sequenceId;
    r->port_number_ = 1;
    r->timestamp_ = timeOf(seconds, nanoseconds);
    PTP2_TimestampHandler_T_push(&msgWorld().stamps, r);
}

void pushStamp(const std::vector<u8> &frame, u64 seconds, u32 nanoseconds)
{
    PTP2_TimeStamp_T key;
    PTP2_TimeStamp_T_init(&key);
    PTP2_TimeStamp_T_setKey(&key, frame.data(), 1);
    pushStamp(key.source_port_identity_, key.sequence_id_, seconds, nanoseconds);
}

// ---- clock interface, time-stamp queue, port interface --------------------

int PTP2_ClockItf_T_getTime(PTP2_Time_T *t)
{
    *t = msgWorld().now;
    return 1;
}

u8 PTP2_ClockItf_T_getTransportSpecific() { return msgWorld().transportSpecific; }

// The wait argument is recorded but not acted on. The lookup is given the test's now: with 1000 s
// set, a stamp of 999 s lies one second back.
u8 PTP2_TimestampItf_T_getTimestamp(PTP2_TimeStamp_T *key, u8 wait)
{
    msgWorld().waits.push_back(wait);
    return (u8)PTP2_TimestampHandler_T_getTimestampAt(&msgWorld().stamps, key, &msgWorld().now);
}

// The octets are copied because the buffer stays with the caller. Frames keep their sending order,
// which the tests rely on when they index sent.
void PTP2_PortItf_T_send(u16, PTP2_Message *msg, u8)
{
    SentFrame f;
    f.bytes.assign(msg->buffer_, msg->buffer_ + msg->buffer_length_);
    f.messageType = msg->message_type_;
    f.flags = msg->flags_;
    f.peer = msg->peer_address_;
    msgWorld().sent.push_back(f);
}

// ---- port services ---------------------------------------------------------

u16 PTP2_Port_T_getNumber(const PTP2_Port_T *p) { return p->number; }
u8 PTP2_Port_T_getState(const PTP2_Port_T *p) { return p->state; }
void PTP2_Port_T_getIdentity(const PTP2_Port_T *p, PTP2_PORT_IDENTITY *id) { *id = p->identity; }
i8 PTP2_Port_T_getLogAnnounceInterval(const PTP2_Port_T *p) { return p->logAnnounceInterval; }
u8 PTP2_Port_T_getDelayMechanism(const PTP2_Port_T *p) { return p->delayMechanism; }
u32 PTP2_Port_T_getTransportProtocol(const PTP2_Port_T *p) { return p->transportProtocol; }
int PTP2_Port_T_isV1Compatible(const PTP2_Port_T *p)
{
    // AUTO counts only once a version 1 peer was noted; in OFF a noted peer changes nothing.
    return p->v1Mode == PTP2_V1_MODE_ON || (p->v1Mode == PTP2_V1_MODE_AUTO && p->v1PeerSeen);
}
u32 PTP2_Port_T_getV1Mode(const PTP2_Port_T *p) { return p->v1Mode; }
void PTP2_Port_T_noteV1Peer(PTP2_Port_T *p)
{
    p->v1PeerSeen = true;
    ++p->v1Noted;
}
i64 PTP2_Port_T_getDelayAsymmetry(const PTP2_Port_T *p) { return p->delayAsymmetry; }
void PTP2_Port_T_getMasterAddress(const PTP2_Port_T *p, PTP2_PortAddress_T *a) { *a = p->master; }
void PTP2_Port_T_getMasterClockIdentity(const PTP2_Port_T *p, u8 id[8]) { std::memcpy(id, p->masterIdentity, 8); }
int PTP2_Port_T_isUnicastRequested(const PTP2_Port_T *p, u32 type) { return p->unicastRequested[type & 15] ? 1 : 0; }
void PTP2_Port_T_stopUnicastWaittime(PTP2_Port_T *p, u32 type) { p->waittimeStops.push_back(type); }
void PTP2_Port_T_startUnicastDuration(PTP2_Port_T *p, u32 type, u32 s) { p->durationStarts.push_back({type, s}); }
i8 PTP2_Port_T_getMasterLogSyncInterval(const PTP2_Port_T *p) { return p->masterLogSyncInterval; }
u8 PTP2_Port_T_getTwoStepFlag(const PTP2_Port_T *p) { return p->twoStepFlag; }
u8 PTP2_Port_T_getDomainNumber(const PTP2_Port_T *p) { return p->domainNumber; }
void PTP2_Port_T_getParentIdentity(const PTP2_Port_T *p, PTP2_PORT_IDENTITY *id) { *id = p->parent; }
void PTP2_Port_T_getPassiveMasterIdentity(const PTP2_Port_T *p, PTP2_PORT_IDENTITY *id) { *id = p->passiveMaster; }
i64 PTP2_Port_T_getMeanPathDelay(const PTP2_Port_T *p) { return p->meanPathDelay; }
void PTP2_Port_T_getAnnounceData(const PTP2_Port_T *p, PTP2_AnnounceFields_T *body, u8 *flags1)
{
    *body = p->announce;
    *flags1 = p->announceFlags1;
}

void PTP2_Port_T_updateOffset(PTP2_Port_T *p, const PTP2_Time_T *t2, const PTP2_Time_T *t1, i64 mpd, i64 c1, i64 c2)
{
    p->offsets.push_back({*t2, *t1, mpd, c1, c2});
}
void PTP2_Port_T_updateMeanPathDelay(PTP2_Port_T *p, const PTP2_Time_T *t4, const PTP2_Time_T *t3, i64 c)
{
    p->delays.push_back({*t4, *t3, c});
}
void PTP2_Port_T_computePeerDelay(PTP2_Port_T *p, const PTP2_Time_T *t4, const PTP2_Time_T *t1, i64 c1,
                                  const PTP2_Time_T *t3, const PTP2_Time_T *t2, i64 c2)
{
    // t3 and t2 count only as a pair; if either is null, both stay zero and twoStep is false.
    PeerDelayUpdate u{*t4, *t1, c1, t3 && t2, {}, {}, c2};
    if (t3 && t2)
        u.t3 = *t3, u.t2 = *t2;
    p->peerDelays.push_back(u);
}
void PTP2_Port_T_startDelayReqTimer(PTP2_Port_T *p) { ++p->delayReqTimerStarts; }
void PTP2_Port_T_restartAnnounceReceiptTimer(PTP2_Port_T *p) { ++p->receiptRestarts; }
void PTP2_Port_T_acceptParentAnnounce(PTP2_Port_T *p, PTP2_Message *announce)
{
    // The port takes over the new message's buffer, so the old one is freed first or it would
    // leak.
    PTP2_Message_T_free(&p->parentAnnounce);
    p->parentAnnounce = *announce;
    ++p->receiptRestarts;
    ++p->parentUpdates;
}

PTP2_ForeignDS_T *PTP2_Port_T_findForeignMaster(PTP2_Port_T *p, const PTP2_PORT_IDENTITY *id)
{
    // The whole identity is compared, clock identity and port number. Records are held by
    // unique_ptr, so the returned pointer survives growth of the list.
    for (auto &r : p->foreign)
        if (std::memcmp(&r->identity, id, sizeof *id) == 0)
            return r.get();
    return nullptr;
}
int PTP2_Port_T_addForeignAnnounce(PTP2_Port_T *p, const PTP2_PORT_IDENTITY *id, PTP2_Message *announce)
{
    auto r = std::make_unique<PTP2_ForeignDS_T>();
    r->identity = *id;
    r->announce = *announce;
    // The first Announce is not counted; only replaceAnnounce raises count.
    r->count = 0;
    p->foreign.push_back(std::move(r));
    ++p->foreignCheckRestarts;
    return 1;
}
PTP2_Message *PTP2_ForeignDS_T_getAnnounce(PTP2_ForeignDS_T *r) { return &r->announce; }
void PTP2_ForeignDS_T_replaceAnnounce(PTP2_ForeignDS_T *r, PTP2_Message *announce)
{
    PTP2_Message_T_free(&r->announce);
    r->announce = *announce;
    ++r->count;
}
