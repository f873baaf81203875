// Both transition tables, every (state, event) pair: the pairs listed below
// change state, every other pair runs the in-state action.
#include "kvt_log.h"
#include "ptp2_fsm.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

const char *const kvt_program_name = "kvt_test";

namespace {

using Table = std::map<std::pair<u8, u32>, u8>;

// Adds the rows that the normal and the slave-only table share. They cover start-up, the way out
// of FAULTY and the way out of DISABLED, so each table builder adds just the rows for its own
// running states.
void addCommonRows(Table &t)
{
    t[{PTP2_STATE_NOT_DEFINED, PTP2_PORTEV_POWERUP}] = PTP2_STATE_INITIALIZING;
    t[{PTP2_STATE_INITIALIZING, PTP2_PORTEV_LISTENING}] = PTP2_STATE_LISTENING;
    t[{PTP2_STATE_FAULTY, PTP2_PORTEV_DESIGNATED_DISABLED}] = PTP2_STATE_DISABLED;
    t[{PTP2_STATE_FAULTY, PTP2_PORTEV_FAULT_CLEARED}] = PTP2_STATE_INITIALIZING;
    t[{PTP2_STATE_DISABLED, PTP2_PORTEV_DESIGNATED_ENABLED}] = PTP2_STATE_INITIALIZING;
}

// Builds the expected result of each state change as a map from (state, event) to the next state.
// A pair left out means "no change", so a forgotten row makes the check fail as soon as the real
// function does move.
Table normalTable()
{
    Table t;
    addCommonRows(t);
    const u8 L = PTP2_STATE_LISTENING, PM = PTP2_STATE_PRE_MASTER, M = PTP2_STATE_MASTER, P = PTP2_STATE_PASSIVE,
             U = PTP2_STATE_UNCALIBRATED, S = PTP2_STATE_SLAVE, D = PTP2_STATE_DISABLED, F = PTP2_STATE_FAULTY;
    // These two events act alike in all six running states. FAULTY and DISABLED are left out
    // because their few rows come from addCommonRows.
    for (u8 s : {L, PM, M, P, U, S}) {
        t[{s, PTP2_PORTEV_DESIGNATED_DISABLED}] = D;
        t[{s, PTP2_PORTEV_FAULT_DETECTED}] = F;
    }
    t[{L, PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES}] = M;
    t[{L, PTP2_PORTEV_RECOM_PASSIVE}] = P;
    t[{L, PTP2_PORTEV_RECOM_MASTER}] = PM;
    t[{L, PTP2_PORTEV_RECOM_SLAVE}] = U;
    t[{PM, PTP2_PORTEV_QUALIFICATION_TIMEOUT_EXPIRES}] = M;
    t[{PM, PTP2_PORTEV_RECOM_PASSIVE}] = P;
    t[{PM, PTP2_PORTEV_RECOM_SLAVE}] = U;
    t[{M, PTP2_PORTEV_RECOM_PASSIVE}] = P;
    t[{M, PTP2_PORTEV_RECOM_SLAVE}] = U;
    t[{P, PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES}] = M;
    t[{P, PTP2_PORTEV_RECOM_MASTER}] = PM;
    t[{P, PTP2_PORTEV_RECOM_SLAVE}] = U;
    t[{U, PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES}] = M;
    t[{U, PTP2_PORTEV_RECOM_MASTER}] = PM;
    t[{U, PTP2_PORTEV_RECOM_PASSIVE}] = P;
    t[{U, PTP2_PORTEV_MASTER_CLOCK_SELECTED}] = S;
    t[{S, PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES}] = M;
    t[{S, PTP2_PORTEV_RECOM_MASTER}] = PM;
    t[{S, PTP2_PORTEV_RECOM_PASSIVE}] = P;
    t[{S, PTP2_PORTEV_SYNCHRONIZATION_FAULT}] = U;
    t[{S, PTP2_PORTEV_MASTER_CHANGED}] = U;
    return t;
}

// Same layout as normalTable, but no row here leads to PRE_MASTER, MASTER or PASSIVE. Where the
// normal table would go there, LISTENING is expected instead.
Table slaveOnlyTable()
{
    Table t;
    addCommonRows(t);
    const u8 L = PTP2_STATE_LISTENING, U = PTP2_STATE_UNCALIBRATED, S = PTP2_STATE_SLAVE, D = PTP2_STATE_DISABLED,
             F = PTP2_STATE_FAULTY;
    for (u8 s : {L, U, S}) {
        // For s = L this is a row from LISTENING to LISTENING. It is not the same as no row: the
        // function must return LISTENING here, and not NOT_DEFINED.
        t[{s, PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES}] = L;
        t[{s, PTP2_PORTEV_DESIGNATED_DISABLED}] = D;
        t[{s, PTP2_PORTEV_FAULT_DETECTED}] = F;
        t[{s, PTP2_PORTEV_RECOM_PASSIVE}] = L;
        t[{s, PTP2_PORTEV_RECOM_MASTER}] = L;
    }
    t[{L, PTP2_PORTEV_RECOM_SLAVE}] = U;
    for (u8 s : {PTP2_STATE_PRE_MASTER, PTP2_STATE_MASTER, PTP2_STATE_PASSIVE}) {
        // A slave-only port has no use for these three states, so whatever event arrives leads
        // back to LISTENING, even a number past the defined events. The bound must match the event
        // loop in checkEveryPair; if that one ran further, the extra events would be expected to
        // do nothing.
        for (u32 e = 0; e < PTP2_PORTEV_COUNT + 3; ++e) {
            t[{s, e}] = L;
        }
    }
    t[{U, PTP2_PORTEV_ANNOUNCE_WAITTIME_TIMEOUT_EXPIRES}] = L;
    t[{U, PTP2_PORTEV_MASTER_CLOCK_SELECTED}] = S;
    t[{S, PTP2_PORTEV_ANNOUNCE_WAITTIME_TIMEOUT_EXPIRES}] = L;
    t[{S, PTP2_PORTEV_SYNCHRONIZATION_FAULT}] = U;
    t[{S, PTP2_PORTEV_MASTER_CHANGED}] = U;
    return t;
}

// Runs the transition function over the full grid of states and events and compares each answer
// with the map. NOT_DEFINED is the function's answer for "stay in this state", so it is also what
// a pair missing from the map is expected to give.
void checkEveryPair(const Table &expected, u8 (*transition)(u8, u32), const char *name)
{
    int transitions = 0;
    // Events past the last defined one and states past SLAVE must not move.
    for (u8 state = 0; state <= PTP2_STATE_SLAVE + 1; ++state) {
        for (u32 event = 0; event < PTP2_PORTEV_COUNT + 3; ++event) {
            const auto it = expected.find({state, event});
            const u8 want = it == expected.end() ? PTP2_STATE_NOT_DEFINED : it->second;
            EXPECT_EQ(transition(state, event), want) << name << ": state " << (int)state << " event " << event;
            // The comparison adds 1 for a real transition and 0 otherwise. The final check on the
            // sum keeps an empty expected table from passing against a function that never moves.
            transitions += want != PTP2_STATE_NOT_DEFINED;
        }
    }
    EXPECT_GT(transitions, 0);
}

TEST(FsmTables, NormalTableEveryPair)
{
    checkEveryPair(normalTable(), PTP2_FSM_T_normalTransition, "normal");
}

TEST(FsmTables, SlaveOnlyTableEveryPair)
{
    checkEveryPair(slaveOnlyTable(), PTP2_FSM_T_slaveOnlyTransition, "slave-only");
}

TEST(FsmTables, StateNames)
{
    EXPECT_STREQ(PTP2_FSM_T_stateName(PTP2_STATE_NOT_DEFINED), "PTP2_STATE_NOT_DEFINED");
    EXPECT_STREQ(PTP2_FSM_T_stateName(PTP2_STATE_LISTENING), "PTP2_STATE_LISTENING");
    EXPECT_STREQ(PTP2_FSM_T_stateName(PTP2_STATE_SLAVE), "PTP2_STATE_SLAVE");
    // A number without a state name gets a fixed fallback text, not a null pointer.
    EXPECT_STREQ(PTP2_FSM_T_stateName(10), "State Not defined");
}

} // namespace
