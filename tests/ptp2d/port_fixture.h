#pragma once
// A clock with one real port, for driving the port, its state machine and
// the best master clock algorithm through events and frames.
//
// The environment is the engine's own, with its data sets and its one port
// active, but without the devices and threads its start-up brings. The edge
// of the protocol logic is faked: the time stamps are scripted, and every
// frame the port sends is kept for the test to read.
#include "ptp2_bmc.h"
#include "ptp2_datasets.h"
#include "ptp2_environment.h"
#include "ptp2_port.h"
#include "ptp_krva_hw.h"

#include <string>
#include <vector>

struct SentFrame {
    std::vector<u8> bytes;
    u8 messageType;
    PTP2_PortAddress_T peer;
};

// Our clock: 02:11:22:FF:FE:33:44:55, port 1.
extern const PTP2_PORT_IDENTITY kOwnPort;

class PortWorld {
public:
    explicit PortWorld(bool slaveOnly);
    ~PortWorld();
    PortWorld(const PortWorld &) = delete;
    PortWorld &operator=(const PortWorld &) = delete;

    PTP2_Environment_T env{};
    PTP2_Port_T *port = nullptr;
    PTP2_Port_T *active[1] = {};
    PTP2_Port_T *linkDown[1] = {};

    u8 state() const { return port->portDS_.portState; }
    // The environment's link-up: INITIALIZE, LISTENING, drained.
    void linkUp();
    void post(u32 type, u32 value = 0);
    // n ticks of 10 ms, as the environment serves them: the port's timers,
    // then the state decision when its timer expires.
    void tick(int n = 1);
    // One state decision (the environment's).
    void runBMC();
    // Hands a received frame (a heap copy) to the port.
    int receive(const std::vector<u8> &bytes);
    PTP2_Timer_T &timer(PTP2_PortTimer_T which) { return port->timers_[which]; }
};

// The scripted edge.
extern std::vector<SentFrame> gSent;
void pushStamp(const PTP2_PORT_IDENTITY &id, u16 sequenceId, u64 seconds, u32 nanoseconds);
size_t pendingStamps();

PTP2_Time_T timeOf(u64 seconds, u32 nanoseconds);
std::vector<u8> fromHex(const std::string &hex);

// An Announce built field by field for the BMC and foreign master tables.
struct AnnounceSpec {
    PTP2_PORT_IDENTITY source;
    u16 sequenceId = 0;
    u8 priority1 = 128;
    u8 clockClass = 248;
    u16 stepsRemoved = 0;
    u32 length = 64; // more than 64 appends TLV octets
};
PTP2_Message makeAnnounce(const AnnounceSpec &spec);
PTP2_PORT_IDENTITY masterIdentity(u8 last, u16 port = 1);
