/*
 * Lets a single port run without a network or a clock. PortWorld builds the environment and its
 * data sets around one port, then drives it by posting events, ticking timers and passing in
 * frames. Frames the port sends are stored in gSent, and the time stamps it asks for come from a
 * queue that tests fill beforehand with pushStamp. Both are globals shared by all worlds and
 * cleared when a world is built or destroyed, so only one world should be alive at a time, and
 * stamps must be pushed after it is built.
 */
#include "port_fixture.h"

#include "ptp2_msg_services.h"
#include "ptp2_port_services.h"
#include "ptp2_wire.h"

#include <cstdlib>
#include <cstring>

const PTP2_PORT_IDENTITY kOwnPort = {{0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55}, 1};

std::vector<SentFrame> gSent;

namespace {

std::vector<PTP2_TimeStamp_T> gStamps;

bool sameKey(const PTP2_TimeStamp_T &a, const PTP2_TimeStamp_T &b)
{
    // Only the sequence number and source port identity form the key, compared field by field, as
    // the time and the ageing value differ between a request and a stored stamp.
    return a.sequence_id_ == b.sequence_id_ && a.source_port_identity_.port == b.source_port_identity_.port &&
           std::memcmp(a.source_port_identity_.clock_identity, b.source_port_identity_.clock_identity, 8) == 0;
}

} // namespace

// ---- the edge: time stamps and sending --------------------------------

u8 PTP2_TimestampItf_T_getTimestamp(PTP2_TimeStamp_T *key, u8)
{
    for (auto it = gStamps.begin(); it != gStamps.end(); ++it) {
        if (sameKey(*it, *key)) {
            key->timestamp_ = it->timestamp_;
            // A stamp is handed out once: a second request with the same key returns 0 unless
            // another was pushed, and of two equal keys the older goes first. Erasing invalidates
            // the iterator, hence the immediate return.
            gStamps.erase(it);
            return 1;
        }
    }
    return 0;
}

// Stamps do not age here; they wait until they are fetched or the world is cleared.
void PTP2_TimestampItf_T_age(u16) {}

void PTP2_PortItf_T_send(u16, PTP2_Message *msg, u8)
{
    SentFrame f;
    // Copies the octets, so the record stays valid whatever becomes of the message's buffer. The
    // copy starts at the PTP header, leaving out anything before it.
    f.bytes.assign(msg->ptp_header_, msg->ptp_header_ + msg->ptp_length_);
    f.messageType = msg->message_type_;
    f.peer = msg->peer_address_;
    gSent.push_back(f);
}

void pushStamp(const PTP2_PORT_IDENTITY &id, u16 sequenceId, u64 seconds, u32 nanoseconds)
{
    PTP2_TimeStamp_T s{};
    s.source_port_identity_ = id;
    s.sequence_id_ = sequenceId;
    s.timestamp_ = timeOf(seconds, nanoseconds);
    s.port_number_ = 1;
    s.aging_ = 100;
    gStamps.push_back(s);
}

size_t pendingStamps() { return gStamps.size(); }

PTP2_Time_T timeOf(u64 seconds, u32 nanoseconds)
{
    PTP2_Time_T t;
    PTP2_Time_T_set(&t, seconds, nanoseconds, 1);
    return t;
}

std::vector<u8> fromHex(const std::string &hex)
{
    std::vector<u8> bytes;
    // Testing i + 1 copes with an empty string and drops an unpaired last digit: "abc" gives the
    // one octet 0xAB.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back((u8)std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return bytes;
}

PTP2_PORT_IDENTITY masterIdentity(u8 last, u16 port)
{
    PTP2_PORT_IDENTITY id = {{0xAA, 0xFD, 0x91, 0xFF, 0xFE, 0x82, 0x25, last}, port};
    return id;
}

PTP2_Message makeAnnounce(const AnnounceSpec &spec)
{
    // 64 octets is a complete Announce without TLVs, so shorter requests, zero included, are
    // raised to that.
    const u32 length = spec.length < 64 ? 64 : spec.length;
    u8 *buffer = PTP2_FrameBuffer_create(length);
    PTP2_HeaderFields_T h{};
    h.messageType = PTP2_MESSAGETYPE_ANNOUNCE;
    h.versionPTP = 2;
    h.messageLength = (u16)length;
    h.flags[0] = PTP2_FLAG0_UNICAST;
    h.sourcePortIdentity = spec.source;
    h.sequenceId = spec.sequenceId;
    h.controlField = PTP2_CONTROL_OTHER;
    h.logMessageInterval = 1;
    PTP2_Wire_writeHeader(buffer, length, &h);
    PTP2_AnnounceFields_T a{};
    a.grandmasterPriority1 = spec.priority1;
    a.grandmasterClockClass = spec.clockClass;
    a.grandmasterClockAccuracy = 0xFE;
    a.grandmasterOffsetScaledLogVariance = 0xFFFF;
    a.grandmasterPriority2 = 128;
    std::memcpy(a.grandmasterIdentity, spec.source.clock_identity, 8);
    a.stepsRemoved = spec.stepsRemoved;
    PTP2_Wire_writeAnnounce(buffer, length, &a);
    // Fills the space after the body with a recognisable octet: a length of 90 gets 26 of them.
    for (u32 i = 64; i < length; ++i) {
        buffer[i] = 0xEE;
    }
    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    PTP2_Message_T_set(&msg, buffer, length, PTP2_MESSAGETYPE_ANNOUNCE, PTP2_UDP_IPV4, 0);
    return msg;
}

// ---- the world ------------------------------------------------------------

PortWorld::PortWorld(bool slaveOnly)
{
    gSent.clear();
    gStamps.clear();
    PTP2_CurrentDS_T_init(&env.current_ds_);
    PTP2_DefaultDS_T_init(&env.default_ds_);
    std::memcpy(env.default_ds_.clockIdentity, kOwnPort.clock_identity, 8);
    env.default_ds_.slaveOnly = slaveOnly;
    // The parent data set is derived from the default one, so the clock identity and slaveOnly
    // have to be set before this.
    PTP2_ParentDS_T_init(&env.parent_ds_, &env.default_ds_);
    PTP2_TimeProperties_T_init(&env.time_properties_);
    PTP2_BMC_T_init(&env.bmc_, &env);
    PTP2_Message_T_init(&env.ebest_);
    std::memset(&env.ebest_port_identity_, '0', sizeof env.ebest_port_identity_);
    port = PTP2_Port_T_create(&env, 1);
    port->portDS_.portIdentity = kOwnPort;
    active[0] = port;
    // The environment points at arrays inside this object, so a PortWorld must not be copied or
    // moved while in use.
    env.active_ports_ = active;
    env.link_down_ports_ = linkDown;
    env.number_ports_ = 1;
    // The state decision period follows the shortest announce interval among the ports, so the
    // port has to be registered first.
    PTP2_Environment_T_restartStateDecisionTimer(&env);
    PTP2_PortAddress_T master = {PTP2_UDP_IPV4, 9, "10.77.0.1"};
    PTP2_Port_T_setUnicastMaster(port, masterIdentity(0x85).clock_identity, &master);
}

PortWorld::~PortWorld()
{
    PTP2_Port_T_destroy(port);
    gSent.clear();
    gStamps.clear();
}

void PortWorld::linkUp()
{
    post(PTP2_PORTEV_INITIALIZE);
    post(PTP2_PORTEV_LISTENING);
}

void PortWorld::post(u32 type, u32 value)
{
    PTP2_Port_T_post(port, type, value);
    // Handles everything pending, not just the new event: on a fresh world the INITIALIZE from
    // creation runs first.
    PTP2_Port_T_processEvents(port);
}

void PortWorld::tick(int n)
{
    for (int i = 0; i < n; ++i) {
        // One tick is 10 ms. The port's timers go first, so a state decision due in the same tick
        // sees their effects.
        PTP2_Port_T_timerTick(port);
        if (PTP2_Timer_T_tick(&env.state_decision_timer_)) {
            runBMC();
        }
    }
}

void PortWorld::runBMC() { PTP2_Environment_T_runBMC(&env); }

int PortWorld::receive(const std::vector<u8> &bytes)
{
    u8 *buffer = PTP2_FrameBuffer_create((u32)bytes.size());
    std::memcpy(buffer, bytes.data(), bytes.size());
    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    PTP2_Message_T_set(&msg, buffer, (u32)bytes.size(), PTP2_Wire_messageType(buffer), PTP2_UDP_IPV4, 0);
    // Ten octets are the nine characters of the address and its terminator; the length counts only
    // the nine. It is the same address that the constructor gives the unicast master, so received
    // frames appear to come from there.
    std::memcpy(msg.peer_address_.address_, "10.77.0.1", 10);
    msg.peer_address_.address_length_ = 9;
    return PTP2_Port_T_receiveFrame(port, &msg);
}
