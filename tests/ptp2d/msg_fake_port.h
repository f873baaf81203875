#pragma once
// A stand-in port for driving the message handler and the frame analyser on
// their own: it answers the port services from plain fields, records what the
// handler asks of the data sets and timers, keeps the frames "sent" and holds
// a real time-stamp handler behind the time-stamp queue's lookup.
#include "ptp2_frame_analyser.h"
#include "ptp2_timestamp_handler.h"

#include <cstring>
#include <memory>
#include <vector>

struct OffsetUpdate {
    PTP2_Time_T t2, t1;
    i64 meanPathDelay, correction1, correction2;
};
struct DelayUpdate {
    PTP2_Time_T t4, t3;
    i64 correction;
};
struct PeerDelayUpdate {
    PTP2_Time_T t4, t1;
    i64 correction1;
    bool twoStep;
    PTP2_Time_T t3, t2;
    i64 correction2;
};
struct SentFrame {
    std::vector<u8> bytes;
    u8 messageType, flags;
    PTP2_PortAddress_T peer;
};

struct PTP2_ForeignDS_T {
    PTP2_PORT_IDENTITY identity;
    PTP2_Message announce;
    u8 count;
};

struct PTP2_Port_T {
    u16 number = 1;
    u8 state = 9; // SLAVE
    PTP2_PORT_IDENTITY identity = {{0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}, 1};
    i8 logAnnounceInterval = 1;
    u8 delayMechanism = 1;
    u32 transportProtocol = PTP2_UDP_IPV4;
    u32 v1Mode = 1;
    bool v1PeerSeen = false;
    int v1Noted = 0;
    i64 delayAsymmetry = 0;
    PTP2_PortAddress_T master = {PTP2_UDP_IPV4, 9, "10.77.0.1"};
    i8 masterLogSyncInterval = -3;
    u8 twoStepFlag = 1;
    u8 domainNumber = 0;
    PTP2_PORT_IDENTITY parent = {{0xaa, 0xfd, 0x91, 0xff, 0xfe, 0x82, 0x25, 0x85}, 1};
    PTP2_PORT_IDENTITY passiveMaster = {{'0', '0', '0', '0', '0', '0', '0', '0'}, 0x3030};
    i64 meanPathDelay = 0;
    PTP2_AnnounceFields_T announce{};
    u8 announceFlags1 = 0;
    // Unicast negotiation: the configured master's identity (wildcard), the
    // types asked for, and the timer calls the negotiation made.
    PTP2_CLOCK_IDENTITY masterIdentity = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    bool unicastRequested[16] = {true, true, true, true, true, true, true, true,
                                 true, true, true, true, true, true, true, true};
    std::vector<u32> waittimeStops;
    std::vector<std::pair<u32, u32>> durationStarts; // messageType, seconds

    std::vector<OffsetUpdate> offsets;
    std::vector<DelayUpdate> delays;
    std::vector<PeerDelayUpdate> peerDelays;
    int delayReqTimerStarts = 0;
    int receiptRestarts = 0;
    int foreignCheckRestarts = 0;
    std::vector<std::unique_ptr<PTP2_ForeignDS_T>> foreign;
    PTP2_Message parentAnnounce{};
    int parentUpdates = 0;

    ~PTP2_Port_T()
    {
        for (auto &r : foreign)
            PTP2_Message_T_free(&r->announce);
        PTP2_Message_T_free(&parentAnnounce);
    }
};

// The time-stamp queue, the TSU clock and the port interface as the tests see them.
struct MsgWorld {
    PTP2_TimestampHandler_T stamps{};
    PTP2_Time_T now{};
    u8 transportSpecific = 0;
    std::vector<SentFrame> sent;
    std::vector<u8> waits; // wait argument of each lookup
};
MsgWorld &msgWorld();
void msgWorldReset();

// A received frame as the port interface hands it on: a heap copy.
PTP2_Message receivedFrame(const std::vector<u8> &bytes, const char *peer = "10.77.0.1");
// Pushes a time stamp keyed like the frame's header.
void pushStamp(const std::vector<u8> &frame, u64 seconds, u32 nanoseconds);
// Pushes a time stamp keyed by an identity and sequenceId.
void pushStamp(const PTP2_PORT_IDENTITY &id, u16 sequenceId, u64 seconds, u32 nanoseconds);
PTP2_Time_T timeOf(u64 seconds, u32 nanoseconds);
