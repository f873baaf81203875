#pragma once
// A TSU device for the clock interface's tests: the test's own /dev/tsudev.
//
// It stands in for the device access layer (kvt_dev_*), so the real clock
// interface, servo and time-stamp queue run against it. It keeps a TSU clock
// as a model of simulated true time (phase and frequency error), records
// every ioctl in a trace, and hands out time-stamp records the test queues;
// its descriptor is an eventfd that is readable while records wait. The
// system-clock calls of every test linking it are refused (kvt_sysclock).
#include "ptp_krva_hw.h"

#include <string>
#include <vector>

struct TsuCall {
    unsigned long request;
    PTP2_Time_T time;   // SET_TIME value, SET_OFFSET correction
    u32 span;           // SET_OFFSET span, ms
};

struct FakeTsu {
    // Simulated true time (ns) and the TSU's error against it.
    i64 trueNs = 0;
    i64 phaseNs = 0;
    double frequencyPpb = 0;
    std::string version = "KRVA HW, 2.0";
    bool failGetTime = false;
    std::vector<TsuCall> calls;
    std::vector<PTP2_TimeStamp_T> records;
    std::vector<size_t> readSizes; // records delivered by each read()
    int systemClockCalls = 0;      // adjtimex, clock_settime, settimeofday: all refused

    i64 tsuNs(i64 atTrueNs) const;
    // Queues a record as the driver would: the descriptor becomes readable.
    void push(const PTP2_TimeStamp_T &record);
    void reset();
};

FakeTsu &fakeTsu();
// Requests of the trace, as names ("GET_TIME", "SET_OFFSET 950", ...).
std::vector<std::string> traceNames();

// Brings the stack up as the environment's creation does (clock interface,
// time-stamp queue, port interface with its sockets) inside a network
// namespace of its own, and lets it run. false when that is not allowed
// here (the test then skips).
bool startStackInOwnNetns();

PTP2_Time_T timeFromNs(i64 ns);
i64 nsFromTime(const PTP2_Time_T &t);
