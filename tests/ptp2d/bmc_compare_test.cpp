// Data set comparison and state decision on tables of cases.
#include "kvt_log.h"
#include "ptp2_bmc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

// Sets only the first and last octet, the most and the least significant one, which is enough to
// order two identities either way.
PTP2_PORT_IDENTITY identity(u8 first, u8 last, u16 port)
{
    PTP2_PORT_IDENTITY id{};
    id.clock_identity[0] = first;
    id.clock_identity[7] = last;
    id.port = port;
    return id;
}

// A grandmaster of class 248 behind a master port 10:..:01 port 1, received
// on our port 20:..:02 port 1.
PTP2_BMC_Record_T record()
{
    // Both sides of a comparison start from this record, so a case shows just the fields that
    // matter. The receiver is higher than the sender, which decides the cases with a gap of one
    // step unless they change it.
    PTP2_BMC_Record_T r{};
    r.stepsRemoved = 0;
    r.grandmasterIdentity[0] = 0x10;
    r.grandmasterIdentity[7] = 0x01;
    r.grandmasterPriority1 = 128;
    r.grandmasterPriority2 = 128;
    r.clockClass = 248;
    r.clockAccuracy = 0xFE;
    r.offsetScaledLogVariance = 0xFFFF;
    r.sender = identity(0x10, 0x01, 1);
    r.receiver = identity(0x20, 0x02, 1);
    return r;
}

// Two complete records and the result expected when a is passed first and b second.
struct CompareCase {
    std::string name;
    PTP2_BMC_Record_T a;
    PTP2_BMC_Record_T b;
    int expected;
};

// Builds the table in the order in which the comparison decides: attributes, then grandmaster
// identity, and for equal grandmasters steps removed, senders and receiver ports.
std::vector<CompareCase> compareCases()
{
    std::vector<CompareCase> cases;
    // Each change is applied to a fresh copy of the base record, so cases cannot influence each
    // other. The parameters are auto because every lambda has its own type.
    auto add = [&](std::string name, auto changeA, auto changeB, int expected) {
        PTP2_BMC_Record_T a = record();
        PTP2_BMC_Record_T b = record();
        changeA(a);
        changeB(b);
        cases.push_back({std::move(name), a, b, expected});
    };
    auto none = [](PTP2_BMC_Record_T &) {};
    // 0x99 is higher than the 0x01 of the base record, so this side loses if nothing but the
    // identity differs.
    auto otherGm = [](PTP2_BMC_Record_T &r) { r.grandmasterIdentity[7] = 0x99; };

    // Different grandmasters: attributes in order, lower is better.
    add("priority1 A lower", [](auto &r) { r.grandmasterPriority1 = 127; }, otherGm, PTP2_BMC_A_BETTER);
    // B wins here in spite of its higher identity, which shows that the attribute is looked at
    // before the identity. The other "B lower" rows for attributes work the same way.
    add("priority1 B lower", none, [](auto &r) { r.grandmasterIdentity[7] = 0x99; r.grandmasterPriority1 = 1; },
        PTP2_BMC_B_BETTER);
    add("class A lower", [](auto &r) { r.clockClass = 6; }, otherGm, PTP2_BMC_A_BETTER);
    add("class B lower", none, [](auto &r) { r.grandmasterIdentity[7] = 0x99; r.clockClass = 7; },
        PTP2_BMC_B_BETTER);
    add("accuracy A lower", [](auto &r) { r.clockAccuracy = 0x20; }, otherGm, PTP2_BMC_A_BETTER);
    add("accuracy B lower", none, [](auto &r) { r.grandmasterIdentity[7] = 0x99; r.clockAccuracy = 0x21; },
        PTP2_BMC_B_BETTER);
    add("variance A lower", [](auto &r) { r.offsetScaledLogVariance = 0x4E5D; }, otherGm, PTP2_BMC_A_BETTER);
    add("variance B lower", none,
        [](auto &r) { r.grandmasterIdentity[7] = 0x99; r.offsetScaledLogVariance = 0x00FF; }, PTP2_BMC_B_BETTER);
    add("priority2 A lower", [](auto &r) { r.grandmasterPriority2 = 0; }, otherGm, PTP2_BMC_A_BETTER);
    add("priority2 B lower", none, [](auto &r) { r.grandmasterIdentity[7] = 0x99; r.grandmasterPriority2 = 100; },
        PTP2_BMC_B_BETTER);
    // A has the worst possible class, 255 against 248, but priority1 is 1 against 128 and ends the
    // comparison first.
    add("priority1 outranks class", [](auto &r) { r.grandmasterPriority1 = 1; r.clockClass = 255; }, otherGm,
        PTP2_BMC_A_BETTER);
    // One class worse, 249 against 248, is enough to lose; the better priority2 of 0 against 128
    // is not reached.
    add("class outranks priority2", [](auto &r) { r.clockClass = 249; r.grandmasterPriority2 = 0; }, otherGm,
        PTP2_BMC_B_BETTER);
    add("all equal, identity decides, A lower", none, otherGm, PTP2_BMC_A_BETTER);
    add("all equal, identity decides, B lower", otherGm, none, PTP2_BMC_B_BETTER);
    add("identities differ only in octet 0", [](auto &r) { r.grandmasterIdentity[0] = 0x11; }, none,
        PTP2_BMC_B_BETTER);
    // 0x0F against 0x10 in octet 0 settles the order, although the last octet is 0xFF against
    // 0x01.
    add("octet 0 is most significant", [](auto &r) { r.grandmasterIdentity[0] = 0x0F; r.grandmasterIdentity[7] = 0xFF; },
        none, PTP2_BMC_A_BETTER);
    // Steps count only between paths to the same grandmaster. A is 200 steps away and still wins
    // on the lower identity.
    add("different grandmaster ignores steps", [](auto &r) { r.stepsRemoved = 200; }, otherGm, PTP2_BMC_A_BETTER);

    // Same grandmaster: steps removed.
    add("steps 2 against 4", [](auto &r) { r.stepsRemoved = 2; r.receiver = r.sender; },
        [](auto &r) { r.stepsRemoved = 4; }, PTP2_BMC_A_BETTER);
    // A gap of two or more is decided by the steps alone. A's receiver is higher than its sender,
    // which for a gap of one would give the result by topology, but here B wins outright.
    add("steps 4 against 2", [](auto &r) { r.stepsRemoved = 4; },
        [](auto &r) { r.stepsRemoved = 2; r.receiver = r.sender; }, PTP2_BMC_B_BETTER);
    // A one step closer: B's receiver against B's sender.
    add("steps 2 against 3, B receiver lower", [](auto &r) { r.stepsRemoved = 2; },
        [](auto &r) { r.stepsRemoved = 3; r.receiver = identity(0x05, 0, 1); }, PTP2_BMC_A_BETTER);
    // B is the further record, so its receiver 20:..:02 is held against its sender 10:..:01. Being
    // higher, it turns the result into one by topology.
    add("steps 2 against 3, B receiver higher", [](auto &r) { r.stepsRemoved = 2; },
        [](auto &r) { r.stepsRemoved = 3; }, PTP2_BMC_A_BETTER_BY_TOPOLOGY);
    // A receiver equal to the sender means that the port has heard its own message, which is
    // reported as an error and not as a winner.
    add("steps 2 against 3, B receiver equals sender", [](auto &r) { r.stepsRemoved = 2; },
        [](auto &r) { r.stepsRemoved = 3; r.receiver = r.sender; }, PTP2_BMC_ERROR_1);
    // The clock identities are equal, so the port numbers decide: 0 is lower than 1.
    add("steps 2 against 3, B receiver lower by port number", [](auto &r) { r.stepsRemoved = 2; },
        [](auto &r) { r.stepsRemoved = 3; r.receiver = identity(0x10, 0x01, 0); }, PTP2_BMC_A_BETTER);
    // A one step further: A's receiver against A's sender.
    add("steps 3 against 2, A receiver lower", [](auto &r) { r.stepsRemoved = 3; r.receiver = identity(0x05, 0, 1); },
        [](auto &r) { r.stepsRemoved = 2; }, PTP2_BMC_B_BETTER);
    add("steps 3 against 2, A receiver higher", [](auto &r) { r.stepsRemoved = 3; },
        [](auto &r) { r.stepsRemoved = 2; }, PTP2_BMC_B_BETTER_BY_TOPOLOGY);
    add("steps 3 against 2, A receiver equals sender", [](auto &r) { r.stepsRemoved = 3; r.receiver = r.sender; },
        [](auto &r) { r.stepsRemoved = 2; }, PTP2_BMC_ERROR_1);
    // Steps are 16-bit values, and 65535 + 1 kept in 16 bits would be 0. The sum must not wrap, or
    // B would look closer than A.
    add("steps at the top of the range", [](auto &r) { r.stepsRemoved = 65534; },
        [](auto &r) { r.stepsRemoved = 65535; }, PTP2_BMC_A_BETTER_BY_TOPOLOGY);
    // A difference cut to 16 bits would be 1 and look like a gap of one step in the other
    // direction.
    add("steps 0 against 65535", none, [](auto &r) { r.stepsRemoved = 65535; }, PTP2_BMC_A_BETTER);
    // Equal steps: the senders, then the receiver port numbers.
    add("equal steps, A sender lower", [](auto &r) { r.sender = identity(0x10, 0x00, 9); }, none,
        PTP2_BMC_A_BETTER_BY_TOPOLOGY);
    // The clock identity goes before the port: 10:..:02 with port 0 is still higher than 10:..:01
    // with port 1.
    add("equal steps, A sender higher", [](auto &r) { r.sender = identity(0x10, 0x02, 0); }, none,
        PTP2_BMC_B_BETTER_BY_TOPOLOGY);
    add("equal steps, senders differ by port", [](auto &r) { r.sender.port = 2; }, none,
        PTP2_BMC_B_BETTER_BY_TOPOLOGY);
    add("equal steps and sender, A receiver port lower", none, [](auto &r) { r.receiver.port = 2; },
        PTP2_BMC_A_BETTER_BY_TOPOLOGY);
    add("equal steps and sender, A receiver port higher", [](auto &r) { r.receiver.port = 3; }, none,
        PTP2_BMC_B_BETTER_BY_TOPOLOGY);
    // At this last stage only the port numbers of the receivers are compared. Both are 1, so the
    // differing clock identity does not help and the records count as equal.
    add("equal steps and sender, receiver clocks differ only", [](auto &r) { r.receiver = identity(0x01, 0, 1); },
        none, PTP2_BMC_ERROR_2);
    add("record against itself", none, none, PTP2_BMC_ERROR_2);
    return cases;
}

TEST(BmcCompare, DataSetTable)
{
    for (const CompareCase &c : compareCases()) {
        // The case name is printed on a failure, because the loop runs all rows from one source
        // line.
        EXPECT_EQ(PTP2_BMC_T_compareDataSets(&c.a, &c.b), c.expected) << c.name;
    }
}

TEST(BmcCompare, IdentityOrderIsUnsignedBigEndian)
{
    // With signed octets 0x80 would be -128 and sort below 0x00. With the last octet taken first,
    // 0xFF would make low the higher one. Either mistake turns the result around.
    const u8 low[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const u8 high[8] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const u8 high2[8] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(PTP2_BMC_T_compareClockIdentity(low, high), -1);
    EXPECT_EQ(PTP2_BMC_T_compareClockIdentity(high, low), 1);
    EXPECT_EQ(PTP2_BMC_T_compareClockIdentity(high, high2), -1);
    EXPECT_EQ(PTP2_BMC_T_compareClockIdentity(high2, high2), 0);
    // The ports are set against the clock identities: a has the highest port but the lower clock
    // and must still come first.
    PTP2_PORT_IDENTITY a = identity(0x10, 1, 0xFFFF);
    PTP2_PORT_IDENTITY b = identity(0x10, 2, 0);
    EXPECT_EQ(PTP2_BMC_T_comparePortIdentity(&a, &b), -1);
    // With equal clocks the port decides, 0xFFFF against 0x0100.
    b = identity(0x10, 1, 0x0100);
    EXPECT_EQ(PTP2_BMC_T_comparePortIdentity(&a, &b), 1);
    b.port = 0xFFFF;
    EXPECT_EQ(PTP2_BMC_T_comparePortIdentity(&a, &b), 0);
}

// The local clock as D0: its own identity as grandmaster, sender and receiver.
PTP2_BMC_Record_T localClock(u8 clockClass)
{
    // The attributes match those of record() apart from the class, so the class chosen by the case
    // decides against a foreign grandmaster. Steps removed stay 0 from the initialisation, and
    // port 0 differs from the real ports 1 and 2.
    PTP2_BMC_Record_T d0{};
    d0.grandmasterIdentity[0] = 0x20;
    d0.grandmasterIdentity[7] = 0x02;
    d0.grandmasterPriority1 = 128;
    d0.grandmasterPriority2 = 128;
    d0.clockClass = clockClass;
    d0.clockAccuracy = 0xFE;
    d0.offsetScaledLogVariance = 0xFFFF;
    d0.sender = identity(0x20, 0x02, 0);
    d0.receiver = d0.sender;
    return d0;
}

// Input for one state decision. ebestBetterByTopology has an effect only when Ebest was received
// on the other port.
struct DecisionCase {
    const char *name;
    u8 localClass;
    u8 foreignClass;       // the grandmaster behind Erbest and Ebest
    bool ebestOnThisPort;  // Ebest received on the port decided for
    bool ebestBetterByTopology;
    PTP2_BMC_Decision_T expected;
};

TEST(BmcDecision, Table)
{
    const PTP2_PORT_IDENTITY thisPort = identity(0x20, 0x02, 1);
    const PTP2_PORT_IDENTITY otherPort = identity(0x20, 0x02, 2);
    // The rows show the order of the decisions. A local class from 1 to 127 is compared with
    // Erbest and gives M1 or P1. Other classes, 0 included, are compared with Ebest: M2 if the
    // local clock is better, S1 if Ebest came in on this port, and otherwise P2 or M3 depending on
    // topology.
    const DecisionCase cases[] = {
        {"class 6 better than the foreign master: M1", 6, 248, true, false, PTP2_BMC_DECISION_M1},
        {"class 127 still takes the master-only path", 127, 248, true, false, PTP2_BMC_DECISION_M1},
        {"class 6 worse than a class 5: P1", 6, 5, true, false, PTP2_BMC_DECISION_P1},
        {"class 248 better than a class 249: M2", 248, 249, true, false, PTP2_BMC_DECISION_M2},
        {"class 255 against 248 received here: S1", 255, 248, true, false, PTP2_BMC_DECISION_S1},
        {"class 0 takes the M2 path, not M1", 0, 248, true, false, PTP2_BMC_DECISION_M2},
        {"class 128 is not master-only: S1", 128, 6, true, false, PTP2_BMC_DECISION_S1},
        {"Ebest on another port, better by topology: P2", 255, 248, false, true, PTP2_BMC_DECISION_P2},
        {"Ebest on another port, otherwise: M3", 255, 248, false, false, PTP2_BMC_DECISION_M3},
    };
    for (const DecisionCase &c : cases) {
        const PTP2_BMC_Record_T d0 = localClock(c.localClass);
        PTP2_BMC_Record_T erbest = record();
        erbest.clockClass = c.foreignClass;
        erbest.receiver = thisPort;
        // For a port that received the best message itself, Erbest and Ebest are the same record.
        // The block below makes them differ for the other rows.
        PTP2_BMC_Record_T ebest = erbest;
        if (!c.ebestOnThisPort) {
            // Both ports belong to the local clock, so only the port number tells where Ebest
            // arrived.
            ebest.receiver = otherPort;
            if (c.ebestBetterByTopology) {
                ebest.sender = identity(0x10, 0x00, 1); // same steps, lower sender
            } else {
                ebest.stepsRemoved = 1; // Erbest is one step closer: B better
                erbest.stepsRemoved = 0;
            }
        }
        EXPECT_EQ((int)PTP2_BMC_T_decide(&d0, &erbest, &ebest, &thisPort), (int)c.expected) << c.name;
    }
}

TEST(BmcRecord, FromAnnounceReadsWireOrder)
{
    // A complete message of 64 octets with a different value in nearly every field, so that a read
    // from a wrong offset shows up in the checks.
    u8 announce[64] = {};
    announce[0] = 0x0B;
    announce[1] = 2;
    announce[2] = 0;
    announce[3] = 64;
    // Eight octets of clock identity followed by the port number, high octet first.
    const u8 source[10] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0x01, 0x02};
    std::memcpy(announce + 20, source, 10);
    announce[47] = 99;
    announce[48] = 6;
    announce[49] = 0x21;
    announce[50] = 0x4E;
    announce[51] = 0x5D;
    announce[52] = 77;
    for (int i = 0; i < 8; ++i) {
        announce[53 + i] = (u8)(0xB0 + i);
    }
    // High octet first, so the value is 0x0102 or 258; read in the other order it would be 0x0201.
    announce[61] = 0x01;
    announce[62] = 0x02;
    const PTP2_PORT_IDENTITY receiver = identity(0x20, 0x02, 1);
    PTP2_BMC_Record_T r{};
    ASSERT_EQ(PTP2_BMC_T_buildFromAnnounceBuffer(&r, announce, sizeof announce, &receiver), 1);
    EXPECT_EQ(r.stepsRemoved, 0x0102);
    EXPECT_EQ(r.grandmasterPriority1, 99);
    EXPECT_EQ(r.grandmasterPriority2, 77);
    EXPECT_EQ(r.clockClass, 6);
    EXPECT_EQ(r.clockAccuracy, 0x21);
    EXPECT_EQ(r.offsetScaledLogVariance, 0x4E5D);
    EXPECT_EQ(r.grandmasterIdentity[0], 0xB0);
    EXPECT_EQ(r.grandmasterIdentity[7], 0xB7);
    EXPECT_EQ(r.sender.clock_identity[0], 0xA0);
    EXPECT_EQ(r.sender.port, 0x0102);
    // The receiver is not part of the message; it has to be the identity passed in by the caller.
    EXPECT_EQ(PTP2_BMC_T_comparePortIdentity(&r.receiver, &receiver), 0);
    // Refused when the body is not all there.
    PTP2_BMC_Record_T untouched{};
    // One octet short of the full 64. The call must return 0 and leave the record as it was.
    EXPECT_EQ(PTP2_BMC_T_buildFromAnnounceBuffer(&untouched, announce, 63, &receiver), 0);
    EXPECT_EQ(untouched.stepsRemoved, 0);
}

} // namespace

namespace {

TEST(BmcCompare, CandidateSearchTakesBOnlyWhenBIsBetter)
{
    // Plain numbers tie the test to the values of the result codes, so renumbering them shows up
    // here. Codes 2 and 4 choose B, the others from 1 to 7 do not, and 0 and 8 lie outside the
    // range and give -1.
    const int results[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const int expected[] = {-1, 0, 1, 0, 1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(PTP2_BMC_T_prefersB(results[i]), expected[i]) << results[i];
    }
}

} // namespace
