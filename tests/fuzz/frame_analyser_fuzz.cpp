// libFuzzer target: arbitrary octets as a received PTP frame, through the
// frame analyser and every message handler, the unicast negotiation's
// signaling reception, the wire readers and the software stamper.
//
// The first octets choose the port's situation (state, delay mechanism,
// two-step, a time stamp ready for the frame); the rest is the frame. The
// handler keeps its state from one input to the next, so stored Syncs and
// Pdelay_Resps meet later follow-ups.
#include "kvt_log.h"
#include "msg_fake_port.h"
#include "msg_frames.h"
#include "ptp2_debug.h"
#include "ptp2_time.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

const char *const kvt_program_name = "kvt_fuzz";

namespace {

struct Fixture {
    PTP2_Port_T port;
    PTP2_FrameAnalyser_T analyser{};
    Fixture()
    {
        msgWorldReset();
        PTP2_Debug_setSink([](const char *) {});
        PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_DBG_CATEGORY_MASK); // format every line
        PTP2_FrameAnalyser_T_init(&analyser, &port);
    }
};

void readEverything(const u8 *data, u32 size)
{
    PTP2_HeaderFields_T h;
    PTP2_AnnounceFields_T a;
    PTP2_PORT_IDENTITY id;
    PTP2_Time_T t;
    PTP2_Wire_readHeader(data, size, &h);
    PTP2_Wire_readAnnounce(data, size, &a);
    for (u32 off = 0; off < size + 12; off += 10) {
        PTP2_Wire_readTimestamp(data, size, off, &t);
        PTP2_Wire_readPortIdentity(data, size, off, &id);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture f;
    if (size < 2)
        return 0;
    const u8 mode = data[0], extra = data[1];
    data += 2;
    size -= 2;
    if (size > 1500)
        size = 1500;

    static const u8 states[] = {PTP2_STATE_SLAVE,   PTP2_STATE_UNCALIBRATED, PTP2_STATE_LISTENING,
                                PTP2_STATE_MASTER,  PTP2_STATE_PASSIVE,      PTP2_STATE_PRE_MASTER,
                                PTP2_STATE_FAULTY,  PTP2_STATE_INITIALIZING};
    f.port.state = states[mode & 7];
    f.port.delayMechanism = mode & 0x08 ? PTP2_P2P : PTP2_E2E;
    f.port.twoStepFlag = (mode >> 4) & 1;
    f.port.v1Mode = ((mode >> 5) & 3) % 3;
    f.port.delayAsymmetry = (i64)(int8_t)extra << 40;
    f.port.offsets.clear();
    f.port.delays.clear();
    f.port.peerDelays.clear();
    f.port.waittimeStops.clear();
    f.port.durationStarts.clear();
    if (f.port.foreign.size() > 16) {
        for (auto &r : f.port.foreign)
            PTP2_Message_T_free(&r->announce);
        f.port.foreign.clear();
    }
    msgWorld().sent.clear();
    msgWorld().waits.clear();

    std::vector<u8> bytes(data, data + size);
    if ((extra & 0x80) && size >= 4) {
        // Start from a well-formed header of a chosen type, sender and
        // sequenceId, so the handlers' deeper paths are reached, and lay the
        // rest of the input over its body.
        static const u16 lengths[] = {34, 44, 54, 64, 124};
        static const u16 signalingLengths[] = {50, 54, 56, 62, 124};
        FrameSpec spec;
        spec.type = data[0] & 0x0F;
        spec.length = lengths[data[1] % 5];
        if (extra & 0x40) {
            // Signaling from the master: the TLVs are the input's.
            spec.type = PTP2_MESSAGETYPE_SIGNALING;
            spec.length = signalingLengths[data[1] % 5];
        }
        spec.flags0 = PTP2_FLAG0_UNICAST | (data[2] & 0x03);
        spec.seq = data[3] & 0x07;
        if (data[2] & 0x80)
            spec.source = f.port.identity;
        if (data[2] & 0x40)
            spec.requesting = f.port.identity;
        bytes = frame(spec);
        // Signaling aimed at every clock reaches the negotiation's TLV loop.
        if (spec.type == PTP2_MESSAGETYPE_SIGNALING && bytes.size() >= PTP2_SIGNALING_LENGTH)
            std::fill(bytes.begin() + 34, bytes.begin() + 42, 0xFF);
        for (size_t i = 4; i < size && 30 + i < bytes.size(); ++i)
            bytes[30 + i] ^= data[i];
    }
    readEverything(bytes.data(), (u32)bytes.size());
    {
        PTP2_Time_T now = timeOf(extra, 0);
        PTP2_TimestampHandler_T_stampFrameAt(&msgWorld().stamps, bytes.data(), (u32)bytes.size(), 1, &now);
    }
    if (size >= PTP2_HEADER_LENGTH && (extra & 1))
        pushStamp(bytes, extra, 0); // a stamp that matches this frame's key
    if (extra & 2)
        PTP2_PTPMessages_T_txDelayReq(&f.analyser.messages_);
    if (extra & 4)
        PTP2_PTPMessages_T_txPdelayReq(&f.analyser.messages_);

    PTP2_Message msg = receivedFrame(bytes);
    PTP2_FrameAnalyser_T_analyse(&f.analyser, &msg);
    PTP2_TimestampHandler_T_age(&msgWorld().stamps);
    return 0;
}
