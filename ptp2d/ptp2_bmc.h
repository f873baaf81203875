#pragma once
// Best master clock algorithm: data set comparison, state decision and the
// data set updates that go with the decision.
//
// The comparison and the decision are pure functions on comparison records,
// so they are tested on tables; the operations that take the BMC object read
// the port and the environment, post the recommended events and update the
// data sets.
#include "kvtptp.h"

struct PTP2_Environment_T;
struct PTP2_Port_T;
struct PTP2_Message;

// One candidate as the comparison sees it (built on the stack).
struct PTP2_BMC_Record_T {
    u16 stepsRemoved;
    PTP2_CLOCK_IDENTITY grandmasterIdentity;
    u8 grandmasterPriority1;
    u8 grandmasterPriority2;
    u8 clockClass;
    u8 clockAccuracy;
    u16 offsetScaledLogVariance;
    PTP2_PORT_IDENTITY sender;   // the port that sent the Announce
    PTP2_PORT_IDENTITY receiver; // the port that received it
};

// Results of PTP2_BMC_T_compareDataSets (5 is never returned).
#define PTP2_BMC_A_BETTER 1
#define PTP2_BMC_B_BETTER 2
#define PTP2_BMC_A_BETTER_BY_TOPOLOGY 3
#define PTP2_BMC_B_BETTER_BY_TOPOLOGY 4
#define PTP2_BMC_ERROR_1 6
#define PTP2_BMC_ERROR_2 7

// The branch of the state decision taken for one port.
enum PTP2_BMC_Decision_T : u8 {
    PTP2_BMC_DECISION_M1 = 1,
    PTP2_BMC_DECISION_M2,
    PTP2_BMC_DECISION_M3,
    PTP2_BMC_DECISION_P1,
    PTP2_BMC_DECISION_P2,
    PTP2_BMC_DECISION_S1,
};

struct PTP2_BMC_T {
    PTP2_Environment_T *environment_;
};

// 1 when a > b, -1 when a < b, 0 when equal; octet 0 most significant.
int PTP2_BMC_T_compareClockIdentity(const u8 *a, const u8 *b);
// Clock identities first, then the port numbers (host order).
int PTP2_BMC_T_comparePortIdentity(const PTP2_PORT_IDENTITY *a, const PTP2_PORT_IDENTITY *b);
// IEEE 1588-2008 data set comparison: one of the PTP2_BMC_* results.
int PTP2_BMC_T_compareDataSets(const PTP2_BMC_Record_T *a, const PTP2_BMC_Record_T *b);

// How a search for the best candidate takes a comparison of the candidate
// (A) with the next one (B): 1 take B, 0 keep A, -1 a result outside 1..7.
int PTP2_BMC_T_prefersB(int result);

// Which branch the decision takes for a port with identity `port`: d0 the
// local clock, erbest the port's best, ebest the clock's best with the
// identity of the port that received it as receiver.
PTP2_BMC_Decision_T PTP2_BMC_T_decide(const PTP2_BMC_Record_T *d0, const PTP2_BMC_Record_T *erbest,
                                      const PTP2_BMC_Record_T *ebest, const PTP2_PORT_IDENTITY *port);

// Record of a received Announce (the buffer holds at least its 64 octets).
// Returns 0 and leaves the record untouched for a shorter buffer.
int PTP2_BMC_T_buildFromAnnounceBuffer(PTP2_BMC_Record_T *record, const u8 *announce, u32 length,
                                       const PTP2_PORT_IDENTITY *receiver);

void PTP2_BMC_T_init(PTP2_BMC_T *bmc, PTP2_Environment_T *environment);
void PTP2_BMC_T_cleanup(PTP2_BMC_T *bmc);

// Record of a stored Announce; 0 when it holds less than the 64 octets.
int PTP2_BMC_T_buildFromAnnounce(PTP2_BMC_Record_T *record, const PTP2_Message *announce,
                                 const PTP2_PORT_IDENTITY *receiver);
// The local clock, from the default data set.
void PTP2_BMC_T_buildD0(PTP2_BMC_T *bmc, PTP2_BMC_Record_T *record);

// Posts the recommended state event(s) to a port that holds an Erbest.
void PTP2_BMC_T_stateDecision(PTP2_BMC_T *bmc, PTP2_Port_T *port);
// The local clock becomes its own grandmaster.
void PTP2_BMC_T_update_M1_M2(PTP2_BMC_T *bmc);
// The clock follows the master of the Announce.
void PTP2_BMC_T_update_S1(PTP2_BMC_T *bmc, const PTP2_Message *announce);
