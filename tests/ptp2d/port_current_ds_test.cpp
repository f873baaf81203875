// The current data set's offset from master and mean path delay, computed
// by hand from the time values handed in.
#include "kvt_log.h"
#include "port_fixture.h"
#include "ptp2_datasets.h"

#include <gtest/gtest.h>

const char *const kvt_program_name = "kvt_test";

namespace {

constexpr i64 NS = 65536;

struct OffsetCase {
    const char *name;
    PTP2_Time_T t2, t1;
    i64 meanPathDelayNs, correction1Ns, correction2Ns;
    i64 offsetNs;
};

TEST(CurrentDataSet, OffsetFromMaster)
{
    const OffsetCase cases[] = {
        // First Sync after start, no path delay yet: t2 - t1 - corrections.
        {"no path delay yet", timeOf(1000, 12650), timeOf(1000, 0), 0, 100, 50, 12500},
        {"with a path delay", timeOf(1000, 12650), timeOf(1000, 0), 10000, 100, 50, 2500},
        {"slave behind the master", timeOf(999, 999999000), timeOf(1000, 0), 500, 0, 0, -1500},
        {"across a second", timeOf(1001, 100), timeOf(1000, 999999900), 0, -20, 0, 220},
        {"negative correction", timeOf(5, 1000), timeOf(5, 0), 0, -300, 0, 1300},
    };
    for (const OffsetCase &c : cases) {
        PTP2_CurrentDS_T ds;
        PTP2_CurrentDS_T_init(&ds);
        PTP2_CurrentDS_T_updateOffset(&ds, &c.t2, &c.t1, c.meanPathDelayNs * NS, c.correction1Ns * NS,
                                      c.correction2Ns * NS, 0);
        EXPECT_EQ(ds.offsetFromMaster, c.offsetNs * NS) << c.name;
        // The slave side is the receive time; the master side is t1 plus
        // the path delay and the corrections.
        EXPECT_EQ(ds.lastSlaveTime.seconds_, c.t2.seconds_) << c.name;
        EXPECT_EQ(ds.lastSlaveTime.nanoseconds_, c.t2.nanoseconds_) << c.name;
    }
}

TEST(CurrentDataSet, KeepsTheLastAndThePreviousSync)
{
    PTP2_CurrentDS_T ds;
    PTP2_CurrentDS_T_init(&ds);
    const PTP2_Time_T t1a = timeOf(10, 0), t2a = timeOf(10, 5000);
    const PTP2_Time_T t1b = timeOf(11, 0), t2b = timeOf(11, 5200);
    PTP2_CurrentDS_T_updateOffset(&ds, &t2a, &t1a, 1000 * NS, 10 * NS, 0, 0);
    PTP2_CurrentDS_T_updateOffset(&ds, &t2b, &t1b, 1000 * NS, 10 * NS, 0, 0);
    EXPECT_EQ(ds.previousSlaveTime.seconds_, 10u);
    EXPECT_EQ(ds.previousSlaveTime.nanoseconds_, 5000u);
    EXPECT_EQ(ds.lastSlaveTime.nanoseconds_, 5200u);
    EXPECT_EQ(ds.previousMasterTime.seconds_, 10u);
    EXPECT_EQ(ds.previousMasterTime.nanoseconds_, 1010u);
    EXPECT_EQ(ds.lastMasterTime.seconds_, 11u);
    EXPECT_EQ(ds.lastMasterTime.nanoseconds_, 1010u);
    // Master to slave: 5200 - 10 ns.
    EXPECT_EQ(ds.lastMasterToSlave.nanoseconds_, 5190u);
    EXPECT_EQ(ds.offsetFromMaster, 4190 * NS);
}

TEST(CurrentDataSet, MeanPathDelayFromTheLastSyncAndADelayResponse)
{
    PTP2_CurrentDS_T ds;
    PTP2_CurrentDS_T_init(&ds);
    // Sync: t2 - t1 = 12650 ns with 150 ns of corrections: 12500 master to slave.
    const PTP2_Time_T t1 = timeOf(1000, 0), t2 = timeOf(1000, 12650);
    PTP2_CurrentDS_T_updateOffset(&ds, &t2, &t1, 0, 100 * NS, 50 * NS, 0);
    // Delay_Req sent at t3 (slave), received at t4 (master) 7530 ns later
    // by the clocks, 30 ns of correction: (7530 - 30 + 12500) / 2 = 10000.
    const PTP2_Time_T t3 = timeOf(1000, 500000000), t4 = timeOf(1000, 500007530);
    PTP2_CurrentDS_T_updateMeanPathDelay(&ds, &t4, &t3, 30 * NS);
    EXPECT_EQ(ds.meanPathDelay, 10000 * NS);
    // The next Sync then sees the 2500 ns offset.
    const PTP2_Time_T t1n = timeOf(1001, 0), t2n = timeOf(1001, 12650);
    PTP2_CurrentDS_T_updateOffset(&ds, &t2n, &t1n, ds.meanPathDelay, 100 * NS, 50 * NS, 0);
    EXPECT_EQ(ds.offsetFromMaster, 2500 * NS);
}

TEST(CurrentDataSet, CorrectionsAtTheEndsOfTheirRangeDoNotWrap)
{
    PTP2_CurrentDS_T ds;
    PTP2_CurrentDS_T_init(&ds);
    const PTP2_Time_T t1 = timeOf(1000, 0), t2 = timeOf(1000, 0);
    PTP2_CurrentDS_T_updateOffset(&ds, &t2, &t1, 0, INT64_MAX, INT64_MAX, 0);
    EXPECT_LT(ds.offsetFromMaster, 0); // a huge positive correction, not a wrapped negative one
}

TEST(CurrentDataSet, InitialDataSetsOfTheClock)
{
    PortWorld w(true);
    const PTP2_DefaultDS_T &def = w.env.default_ds_;
    EXPECT_EQ(def.twoStepFlag, 1);
    EXPECT_EQ(def.numberPorts, 1);
    EXPECT_EQ(def.priority1, 128);
    EXPECT_EQ(def.priority2, 128);
    EXPECT_EQ(def.domainNumber, 0);
    const PTP2_ParentDS_T &parent = w.env.parent_ds_;
    EXPECT_EQ(parent.parentPortIdentity.port, 0);
    EXPECT_EQ(parent.observedParentOffsetScaledLogVariance, 0xFFFF);
    EXPECT_EQ(parent.observedParentClockPhaseChangeRate, 0x7FFFFFFF);
    EXPECT_EQ(parent.grandmasterPriority1, 128);
    EXPECT_EQ(w.env.time_properties_.ptpTimescale, 1);
    EXPECT_EQ(w.env.time_properties_.timeSource, 0x60);
}

} // namespace
