// Best master clock algorithm (IEEE 1588-2008 9.3).
#include "ptp2_bmc.h"

#include "ptp2_datasets.h"
#include "ptp2_debug.h"
#include "ptp2_environment.h"
#include "ptp2_message.h"
#include "ptp2_port.h"
#include "ptp2_wire.h"

#include <cstring>

namespace {

// The lower of two attributes is better.
int lowerIsBetter(unsigned a, unsigned b)
{
    // A tie gives 0, which is not a PTP2_BMC_* result, so the caller moves on to the next
    // attribute.
    if (a < b) {
        return PTP2_BMC_A_BETTER;
    }
    if (a > b) {
        return PTP2_BMC_B_BETTER;
    }
    return 0;
}

// Figure 28: the same grandmaster reached over different paths.
int compareTopology(const PTP2_BMC_Record_T *a, const PTP2_BMC_Record_T *b)
{
    // Widened to int so that the + 1 below cannot wrap: 65535 + 1 is 65536 here, not 0.
    const int stepsA = a->stepsRemoved;
    const int stepsB = b->stepsRemoved;
    // A gap of two or more steps decides outright. With A at 1 and B at 3, 2 < 3 holds and A wins;
    // with B at 2 the test fails and the identities decide further down.
    if (stepsA + 1 < stepsB) {
        return PTP2_BMC_A_BETTER;
    }
    if (stepsA > stepsB + 1) {
        return PTP2_BMC_B_BETTER;
    }
    if (stepsA + 1 == stepsB) {
        // B went one step further: when B came back to us through a port of
        // ours, A is better outright, else only by topology.
        const int r = PTP2_BMC_T_comparePortIdentity(&b->receiver, &b->sender);
        if (r < 0) {
            return PTP2_BMC_A_BETTER;
        }
        if (r > 0) {
            return PTP2_BMC_A_BETTER_BY_TOPOLOGY;
        }
        // Receiver and sender of the longer path are the same port, so the Announce came from the
        // very port that took it in and neither record can be preferred.
        return PTP2_BMC_ERROR_1;
    }
    if (stepsA == stepsB + 1) {
        // The mirror of the case above: A is now the longer path, so it is A's receiver and sender
        // that are compared and the results favour B.
        const int r = PTP2_BMC_T_comparePortIdentity(&a->receiver, &a->sender);
        if (r < 0) {
            return PTP2_BMC_B_BETTER;
        }
        if (r > 0) {
            return PTP2_BMC_B_BETTER_BY_TOPOLOGY;
        }
        return PTP2_BMC_ERROR_1;
    }
    // Equal path lengths: the lower sender identity wins, and two paths from the same sender are
    // split by the lower receiving port number. All results from here on are by topology, because
    // neither path is shorter.
    const int senders = PTP2_BMC_T_comparePortIdentity(&a->sender, &b->sender);
    if (senders < 0) {
        return PTP2_BMC_A_BETTER_BY_TOPOLOGY;
    }
    if (senders > 0) {
        return PTP2_BMC_B_BETTER_BY_TOPOLOGY;
    }
    if (a->receiver.port < b->receiver.port) {
        return PTP2_BMC_A_BETTER_BY_TOPOLOGY;
    }
    if (a->receiver.port > b->receiver.port) {
        return PTP2_BMC_B_BETTER_BY_TOPOLOGY;
    }
    // Same grandmaster, steps, sender and receiving port number: nothing is left to tell the
    // records apart, as when a record is compared with a copy of itself.
    return PTP2_BMC_ERROR_2;
}

} // namespace

int PTP2_BMC_T_compareClockIdentity(const u8 *a, const u8 *b)
{
    // The first differing octet decides and the later ones are not looked at. The octets are
    // unsigned, so 0x80 ranks above 0x7F.
    for (int i = 0; i < 8; ++i) {
        if (a[i] > b[i]) {
            return 1;
        }
        if (a[i] < b[i]) {
            return -1;
        }
    }
    return 0;
}

int PTP2_BMC_T_comparePortIdentity(const PTP2_PORT_IDENTITY *a, const PTP2_PORT_IDENTITY *b)
{
    const int r = PTP2_BMC_T_compareClockIdentity(a->clock_identity, b->clock_identity);
    if (r != 0) {
        return r;
    }
    if (a->port > b->port) {
        return 1;
    }
    if (a->port < b->port) {
        return -1;
    }
    return 0;
}

int PTP2_BMC_T_compareDataSets(const PTP2_BMC_Record_T *a, const PTP2_BMC_Record_T *b)
{
    // Worked out first but used twice: 0 sends the records to the topology comparison, and
    // otherwise the sign is the last tie-break after the attributes.
    const int gm = PTP2_BMC_T_compareClockIdentity(a->grandmasterIdentity, b->grandmasterIdentity);
    if (gm == 0) {
        return compareTopology(a, b);
    }
    // Figure 27: different grandmasters, attribute by attribute.
    const unsigned attributesA[] = {a->grandmasterPriority1, a->clockClass, a->clockAccuracy,
                                    a->offsetScaledLogVariance, a->grandmasterPriority2};
    const unsigned attributesB[] = {b->grandmasterPriority1, b->clockClass, b->clockAccuracy,
                                    b->offsetScaledLogVariance, b->grandmasterPriority2};
    // The array order is the precedence, so it must not be rearranged. With priority1 at 128 on
    // both sides and clockClass 6 against 248, A wins at the second entry and priority2 is never
    // consulted.
    for (unsigned i = 0; i < sizeof attributesA / sizeof attributesA[0]; ++i) {
        const int r = lowerIsBetter(attributesA[i], attributesB[i]);
        if (r != 0) {
            return r;
        }
    }
    // gm is not 0 here, so two different grandmasters always get a winner, even with all five
    // attributes equal.
    return gm < 0 ? PTP2_BMC_A_BETTER : PTP2_BMC_B_BETTER;
}

int PTP2_BMC_T_prefersB(int result)
{
    switch (result) {
    case PTP2_BMC_B_BETTER:
    case PTP2_BMC_B_BETTER_BY_TOPOLOGY:
        return 1;
    // Both error results count as keeping A, so a search that meets indistinguishable records
    // stays with the candidate it already has.
    case PTP2_BMC_A_BETTER:
    case PTP2_BMC_A_BETTER_BY_TOPOLOGY:
    case 5:
    case PTP2_BMC_ERROR_1:
    case PTP2_BMC_ERROR_2:
        return 0;
    }
    return -1;
}

PTP2_BMC_Decision_T PTP2_BMC_T_decide(const PTP2_BMC_Record_T *d0, const PTP2_BMC_Record_T *erbest,
                                      const PTP2_BMC_Record_T *ebest, const PTP2_PORT_IDENTITY *port)
{
    // Classes 1 to 127 are the clocks that may only ever be masters.
    if ((i8)d0->clockClass > 0) {
        // The signed cast above turns classes 128 to 255 negative (248 becomes -8) and 0 fails the
        // test too, so only 1 to 127 arrive here. The rival is the port's own best, not the
        // clock's best, and neither outcome of this branch makes the port a slave.
        const int r = PTP2_BMC_T_compareDataSets(d0, erbest);
        if (r == PTP2_BMC_A_BETTER || r == PTP2_BMC_A_BETTER_BY_TOPOLOGY) {
            return PTP2_BMC_DECISION_M1;
        }
        return PTP2_BMC_DECISION_P1;
    }
    // For the other classes the local clock must beat the best Announce of the whole clock, so an
    // M2 result does not depend on which port is asked about.
    const int r = PTP2_BMC_T_compareDataSets(d0, ebest);
    if (r == PTP2_BMC_A_BETTER || r == PTP2_BMC_A_BETTER_BY_TOPOLOGY) {
        return PTP2_BMC_DECISION_M2;
    }
    // The clock's best came in through this very port, so this is the port that follows it.
    if (PTP2_BMC_T_comparePortIdentity(&ebest->receiver, port) == 0) {
        return PTP2_BMC_DECISION_S1;
    }
    // Better by topology only means that this port hears the same grandmaster over another path,
    // so it goes passive instead of announcing into that path. An outright win, or a different
    // grandmaster, falls through to M3.
    if (PTP2_BMC_T_compareDataSets(ebest, erbest) == PTP2_BMC_A_BETTER_BY_TOPOLOGY) {
        return PTP2_BMC_DECISION_P2;
    }
    return PTP2_BMC_DECISION_M3;
}

int PTP2_BMC_T_buildFromAnnounceBuffer(PTP2_BMC_Record_T *record, const u8 *announce, u32 length,
                                       const PTP2_PORT_IDENTITY *receiver)
{
    // Both parts are decoded into locals before the record is written, so a failure in either one
    // leaves the caller's record as it was.
    PTP2_HeaderFields_T header;
    PTP2_AnnounceFields_T body;
    if (announce == nullptr || !PTP2_Wire_readHeader(announce, length, &header) ||
        !PTP2_Wire_readAnnounce(announce, length, &body)) {
        return 0;
    }
    record->stepsRemoved = body.stepsRemoved;
    std::memcpy(record->grandmasterIdentity, body.grandmasterIdentity, sizeof record->grandmasterIdentity);
    record->grandmasterPriority1 = body.grandmasterPriority1;
    record->grandmasterPriority2 = body.grandmasterPriority2;
    record->clockClass = body.grandmasterClockClass;
    record->clockAccuracy = body.grandmasterClockAccuracy;
    record->offsetScaledLogVariance = body.grandmasterOffsetScaledLogVariance;
    record->sender = header.sourcePortIdentity;
    record->receiver = *receiver;
    return 1;
}

// ---------------------------------------------------------------------------
// The algorithm on the clock's data sets
// ---------------------------------------------------------------------------

namespace {

void info(const char *line) { PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_BMC, "%s", line); }

// Folds a missing BMC object and an unset environment into one null result, so callers need a
// single test.
PTP2_Environment_T *envOf(PTP2_BMC_T *bmc) { return bmc != nullptr ? bmc->environment_ : nullptr; }

} // namespace

void PTP2_BMC_T_init(PTP2_BMC_T *bmc, PTP2_Environment_T *environment)
{
    // A null environment is stored as well as logged; the state decision and the data set updates
    // then return without doing anything.
    bmc->environment_ = environment;
    if (environment == nullptr) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_BMC, "BMC: Environment pointer is not initialized");
    }
}

void PTP2_BMC_T_cleanup(PTP2_BMC_T *bmc) { bmc->environment_ = nullptr; }

int PTP2_BMC_T_buildFromAnnounce(PTP2_BMC_Record_T *record, const PTP2_Message *announce,
                                 const PTP2_PORT_IDENTITY *receiver)
{
    if (announce == nullptr) {
        return 0;
    }
    return PTP2_BMC_T_buildFromAnnounceBuffer(record, announce->ptp_header_, announce->ptp_length_, receiver);
}

void PTP2_BMC_T_buildD0(PTP2_BMC_T *bmc, PTP2_BMC_Record_T *record)
{
    // Needs a BMC object with its environment set; the state decision checks that before it calls.
    const PTP2_DefaultDS_T *def = &envOf(bmc)->default_ds_;
    *record = PTP2_BMC_Record_T{};
    std::memcpy(record->grandmasterIdentity, def->clockIdentity, sizeof record->grandmasterIdentity);
    std::memcpy(record->sender.clock_identity, def->clockIdentity, sizeof record->sender.clock_identity);
    std::memcpy(record->receiver.clock_identity, def->clockIdentity, sizeof record->receiver.clock_identity);
    // Port 0 with the local identity as both sender and receiver marks the clock itself rather
    // than one of its ports.
    record->sender.port = 0;
    record->receiver.port = 0;
    record->grandmasterPriority1 = def->priority1;
    record->grandmasterPriority2 = def->priority2;
    record->clockClass = def->clockQuality.clockClass;
    record->clockAccuracy = def->clockQuality.clockAccuracy;
    record->offsetScaledLogVariance = def->clockQuality.offsetScaledLogVariance;
    record->stepsRemoved = 0;
}

void PTP2_BMC_T_stateDecision(PTP2_BMC_T *bmc, PTP2_Port_T *port)
{
    PTP2_Environment_T *env = envOf(bmc);
    if (env == nullptr || port == nullptr) {
        return;
    }
    PTP2_BMC_Record_T d0;
    PTP2_BMC_Record_T erbest;
    PTP2_BMC_Record_T ebest;
    PTP2_BMC_T_buildD0(bmc, &d0);
    const PTP2_Message *ebestMessage = &env->ebest_;
    // Each record gets the port that received it: this port for its own best, the remembered port
    // for the clock's best. The S1 test relies on that second identity. If either Announce cannot
    // be decoded, no event is posted and no data set changes.
    if (!PTP2_BMC_T_buildFromAnnounce(&erbest, &port->erbest_, &port->portDS_.portIdentity) ||
        !PTP2_BMC_T_buildFromAnnounce(&ebest, ebestMessage, &env->ebest_port_identity_)) {
        return;
    }
    // The state before any of the events posted here is processed.
    const u8 state = port->portDS_.portState;
    switch (PTP2_BMC_T_decide(&d0, &erbest, &ebest, &port->portDS_.portIdentity)) {
    case PTP2_BMC_DECISION_M1:
        // The local clock qualifies at once (a multiplier of 0), where the
        // standard would wait one announce interval; only master-capable
        // ports see the difference.
        PTP2_Port_T_post(port, PTP2_PORTEV_RECOM_MASTER, 0);
        info("BMC: update Method M1");
        PTP2_BMC_T_update_M1_M2(bmc);
        break;
    case PTP2_BMC_DECISION_P1:
        PTP2_Port_T_post(port, PTP2_PORTEV_RECOM_PASSIVE, 0);
        info("BMC: update Method P1");
        // Remembers the sender of the port's own best, not of the clock's best, as the master this
        // port is passive to.
        port->passiveMaster_ = erbest.sender;
        break;
    case PTP2_BMC_DECISION_M2:
        PTP2_Port_T_post(port, PTP2_PORTEV_RECOM_MASTER, 0); // at once, as M1
        info("BMC: update Method M2");
        PTP2_BMC_T_update_M1_M2(bmc);
        break;
    case PTP2_BMC_DECISION_S1: {
        PTP2_Port_T_post(port, PTP2_PORTEV_RECOM_SLAVE, 0);
        info("BMC: update Method S1");
        // Copied by value before the update, which overwrites the parent data set; compared
        // afterwards, the new parent would always look unchanged.
        const PTP2_PORT_IDENTITY parentBefore = env->parent_ds_.parentPortIdentity;
        PTP2_BMC_T_update_S1(bmc, ebestMessage);
        const bool sameParent = PTP2_BMC_T_comparePortIdentity(&ebest.sender, &parentBefore) == 0;
        // An uncalibrated port gets this event on every S1 decision, whether or not the parent
        // changed. A port that is already slave gets an event only when the sender differs from
        // the old parent.
        if (state == PTP2_STATE_UNCALIBRATED) {
            PTP2_Port_T_post(port, PTP2_PORTEV_MASTER_CLOCK_SELECTED, 0);
        } else if (state == PTP2_STATE_SLAVE && !sameParent) {
            PTP2_Port_T_post(port, PTP2_PORTEV_MASTER_CHANGED, 0);
        }
        break;
    }
    case PTP2_BMC_DECISION_P2:
        PTP2_Port_T_post(port, PTP2_PORTEV_RECOM_PASSIVE, 0);
        info("BMC: update Method P2");
        port->passiveMaster_ = erbest.sender;
        break;
    case PTP2_BMC_DECISION_M3:
        // Passes the clock's current steps removed where M1 and M2 pass 0. The data sets are left
        // alone, because the clock's best arrived on another port and still describes the master
        // being followed.
        PTP2_Port_T_post(port, PTP2_PORTEV_RECOM_MASTER, env->current_ds_.stepsRemoved);
        info("BMC: update Method M3");
        break;
    }
}

void PTP2_BMC_T_update_M1_M2(PTP2_BMC_T *bmc)
{
    PTP2_Environment_T *env = envOf(bmc);
    if (env == nullptr) {
        return;
    }
    info("BMC: update Method M1/M2");
    const PTP2_DefaultDS_T *def = &env->default_ds_;
    PTP2_CurrentDS_T *current = &env->current_ds_;
    PTP2_ParentDS_T *parent = &env->parent_ds_;
    // Leaves the data sets describing the same clock as the D0 record: zero steps, and the local
    // identity at port 0 as both parent and grandmaster. The offset and path delay measured
    // against an earlier master are cleared with it.
    current->stepsRemoved = 0;
    current->offsetFromMaster = 0;
    current->meanPathDelay = 0;
    std::memcpy(parent->parentPortIdentity.clock_identity, def->clockIdentity, sizeof def->clockIdentity);
    parent->parentPortIdentity.port = 0;
    std::memcpy(parent->grandmasterIdentity, def->clockIdentity, sizeof def->clockIdentity);
    parent->grandmasterClockQuality = def->clockQuality;
    parent->grandmasterPriority1 = def->priority1;
    parent->grandmasterPriority2 = def->priority2;
    // Drops the time properties taken from an earlier master's Announce.
    PTP2_TimeProperties_T_init(&env->time_properties_);
}

void PTP2_BMC_T_update_S1(PTP2_BMC_T *bmc, const PTP2_Message *announce)
{
    PTP2_Environment_T *env = envOf(bmc);
    PTP2_HeaderFields_T header;
    PTP2_AnnounceFields_T body;
    if (env == nullptr || announce == nullptr ||
        !PTP2_Wire_readHeader(announce->ptp_header_, announce->ptp_length_, &header) ||
        !PTP2_Wire_readAnnounce(announce->ptp_header_, announce->ptp_length_, &body)) {
        return;
    }
    info("BMC: update_S1");
    PTP2_CurrentDS_T *current = &env->current_ds_;
    PTP2_ParentDS_T *parent = &env->parent_ds_;
    PTP2_TimeProperties_T *tp = &env->time_properties_;
    // One step more than the master announces: 0 becomes 1. The maximum 0xFFFF is kept, since
    // adding 1 would wrap to 0 and make this clock look like the grandmaster itself.
    current->stepsRemoved = body.stepsRemoved == 0xFFFF ? body.stepsRemoved : (u16)(body.stepsRemoved + 1);
    // The parent is the port that sent the Announce, while the grandmaster below comes from the
    // body; the two differ when a boundary clock lies between.
    parent->parentPortIdentity = header.sourcePortIdentity;
    std::memcpy(parent->grandmasterIdentity, body.grandmasterIdentity, sizeof parent->grandmasterIdentity);
    parent->grandmasterClockQuality.clockClass = body.grandmasterClockClass;
    parent->grandmasterClockQuality.clockAccuracy = body.grandmasterClockAccuracy;
    parent->grandmasterClockQuality.offsetScaledLogVariance = body.grandmasterOffsetScaledLogVariance;
    parent->grandmasterPriority1 = body.grandmasterPriority1;
    parent->grandmasterPriority2 = body.grandmasterPriority2;
    // The leap, UTC, timescale and traceability bits travel in the second flag octet of the
    // header, while the UTC offset and time source come from the body.
    const u8 flags = header.flags[1];
    tp->currentUtcOffset = body.currentUtcOffset;
    tp->leap61 = (flags & PTP2_FLAG1_LEAP61) != 0;
    tp->leap59 = (flags & PTP2_FLAG1_LEAP59) != 0;
    tp->currentUtcOffsetValid = (flags & PTP2_FLAG1_UTC_OFFSET_VALID) != 0;
    tp->ptpTimescale = (flags & PTP2_FLAG1_PTP_TIMESCALE) != 0;
    tp->timeTraceable = (flags & PTP2_FLAG1_TIME_TRACEABLE) != 0;
    tp->frequencyTraceable = (flags & PTP2_FLAG1_FREQUENCY_TRACEABLE) != 0;
    tp->timeSource = body.timeSource;
}
