// Best master clock algorithm (IEEE 1588-2008 9.3).
#include "ptp2_bmc.h"

#include "ptp2_wire.h"

#include <cstring>

namespace {

// The lower of two attributes is better.
int lowerIsBetter(unsigned a, unsigned b)
{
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
    const int stepsA = a->stepsRemoved;
    const int stepsB = b->stepsRemoved;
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
        return PTP2_BMC_ERROR_1;
    }
    if (stepsA == stepsB + 1) {
        const int r = PTP2_BMC_T_comparePortIdentity(&a->receiver, &a->sender);
        if (r < 0) {
            return PTP2_BMC_B_BETTER;
        }
        if (r > 0) {
            return PTP2_BMC_B_BETTER_BY_TOPOLOGY;
        }
        return PTP2_BMC_ERROR_1;
    }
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
    return PTP2_BMC_ERROR_2;
}

} // namespace

int PTP2_BMC_T_compareClockIdentity(const u8 *a, const u8 *b)
{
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
    const int gm = PTP2_BMC_T_compareClockIdentity(a->grandmasterIdentity, b->grandmasterIdentity);
    if (gm == 0) {
        return compareTopology(a, b);
    }
    // Figure 27: different grandmasters, attribute by attribute.
    const unsigned attributesA[] = {a->grandmasterPriority1, a->clockClass, a->clockAccuracy,
                                    a->offsetScaledLogVariance, a->grandmasterPriority2};
    const unsigned attributesB[] = {b->grandmasterPriority1, b->clockClass, b->clockAccuracy,
                                    b->offsetScaledLogVariance, b->grandmasterPriority2};
    for (unsigned i = 0; i < sizeof attributesA / sizeof attributesA[0]; ++i) {
        const int r = lowerIsBetter(attributesA[i], attributesB[i]);
        if (r != 0) {
            return r;
        }
    }
    return gm < 0 ? PTP2_BMC_A_BETTER : PTP2_BMC_B_BETTER;
}

PTP2_BMC_Decision_T PTP2_BMC_T_decide(const PTP2_BMC_Record_T *d0, const PTP2_BMC_Record_T *erbest,
                                      const PTP2_BMC_Record_T *ebest, const PTP2_PORT_IDENTITY *port)
{
    // Classes 1 to 127 are the clocks that may only ever be masters.
    if ((i8)d0->clockClass > 0) {
        const int r = PTP2_BMC_T_compareDataSets(d0, erbest);
        if (r == PTP2_BMC_A_BETTER || r == PTP2_BMC_A_BETTER_BY_TOPOLOGY) {
            return PTP2_BMC_DECISION_M1;
        }
        return PTP2_BMC_DECISION_P1;
    }
    const int r = PTP2_BMC_T_compareDataSets(d0, ebest);
    if (r == PTP2_BMC_A_BETTER || r == PTP2_BMC_A_BETTER_BY_TOPOLOGY) {
        return PTP2_BMC_DECISION_M2;
    }
    if (PTP2_BMC_T_comparePortIdentity(&ebest->receiver, port) == 0) {
        return PTP2_BMC_DECISION_S1;
    }
    if (PTP2_BMC_T_compareDataSets(ebest, erbest) == PTP2_BMC_A_BETTER_BY_TOPOLOGY) {
        return PTP2_BMC_DECISION_P2;
    }
    return PTP2_BMC_DECISION_M3;
}

int PTP2_BMC_T_buildFromAnnounceBuffer(PTP2_BMC_Record_T *record, const u8 *announce, u32 length,
                                       const PTP2_PORT_IDENTITY *receiver)
{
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
