// The once-a-second processing of the PTP state against a board in this
// process: tsudev on the FPGA model with its TSU clock, the microcontroller
// model behind the board's libusb (LD_LIBRARY_PATH puts it first), the host's
// node for the PTP state.
#include "host_fixture.h"

#include "tsu_usb.h"
#include "ptp_krva_hw.h"

#include "mcu_model.h"
#include "mcu_server.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

using namespace host_test;

const char *const kvt_program_name = "kvt_test";

namespace {

mcu_model *mcu = nullptr;

class UsbEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tsu_steering_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string socket = dir_ + "/mcu.sock";
        setenv("KVT_MCU_SOCKET", socket.c_str(), 1);
        model_ = std::make_unique<mcu_model>(mcu_model_options{});
        server_ = std::make_unique<mcu_server>(*model_);
        ASSERT_EQ(server_->start(socket), 0);
        mcu = model_.get();
        ASSERT_EQ(tsu_usb_open(), 1) << "is LD_LIBRARY_PATH set to the board's libusb?";
    }
    void TearDown() override
    {
        server_->stop();
        server_.reset();
        model_.reset();
        std::filesystem::remove_all(dir_);
    }

private:
    std::string dir_;
    std::unique_ptr<mcu_model> model_;
    std::unique_ptr<mcu_server> server_;
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new UsbEnvironment);

constexpr i64 NS = 1000000000LL;

i64 utc(int year, int month, int day, int hour, int minute, int second)
{
    tm b{};
    b.tm_year = year - 1900;
    b.tm_mon = month - 1;
    b.tm_mday = day;
    b.tm_hour = hour;
    b.tm_min = minute;
    b.tm_sec = second;
    return static_cast<i64>(timegm(&b));
}

class SteeringTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        load_tsudev();
        check_pulse_shift_supp();
        ctrl.ctrl_state.osc_dac = tsu_read_osc_dac();
    }
    // One second of kvtctrl's main loop with this record from the daemon.
    void second(kvt_ptp_state rec)
    {
        ctrl.ptp_state = rec;
        process_ptp_state();
    }
    static kvt_ptp_state record(u8 port_state)
    {
        kvt_ptp_state r{};
        r.valid = 1;
        r.ptp_state.port_state = port_state;
        r.ptp_state.utc_offset = 37;
        return r;
    }
    // The argument records of the tsudev ioctls cmd in the journal, as hex.
    std::vector<std::string> args(unsigned long cmd)
    {
        std::vector<std::string> out;
        for (auto &l : tsudev_ioctls(cmd)) {
            auto p = l.find(" in=");
            out.push_back(p == std::string::npos ? "" : l.substr(p + 4));
        }
        return out;
    }
    void clear_journal_mark() { mark_ = board_->journal().text().size(); }
    std::string status_bits() { return std::to_string(board_->fpga().status_word()); }
    size_t mark_ = 0;
};

TEST_F(SteeringTest, HostOffsetsAreSlewedOrStepped)
{
    struct Case {
        i32 host_ns;
        i32 slew_ns; // 0: a step
        i32 applied_ns;
    };
    const Case cases[] = {
        {5000, 1250, 5000},     {1500, 1500, 1500},     {-20000, -5000, -20000},
        {600000000, 0, -400000000}, {300000000, 0, 300000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host_ns);
        size_t slews = args(TSU_IOC_SET_OFFSET).size();
        host("time-offset " + std::to_string(c.host_ns));
        handle_host_cmds(fd_, 200000);
        board_->clock().set_time_ns(1700000000LL * NS + 100000000LL);
        const i64 before = board_->clock().now_ns();
        const auto t0 = std::chrono::steady_clock::now();
        ctrl.ptp_state = record(PTP_PORT_STATE_PASSIVE);
        process_ptp_state();
        const i64 elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(ctrl.ptp_state.host_offs_applied, 1u);
        EXPECT_EQ(ctrl.ptp_state.ptp_state.offset.nano_secs, c.applied_ns);
        auto slew = args(TSU_IOC_SET_OFFSET);
        if (c.slew_ns != 0) {
            ptp_krva_hw_offset want{};
            want.offset.nanoseconds_ = static_cast<u32>(std::abs(c.slew_ns));
            want.offset.positive_ = c.slew_ns >= 0;
            want.time_span = 950;
            ASSERT_EQ(slew.size(), slews + 1);
            EXPECT_EQ(slew.back(), hex_text(&want, sizeof want));
        } else {
            EXPECT_EQ(slew.size(), slews);
            // The TSU moved by minus the offset; the model's clock says so.
            const i64 moved = board_->clock().now_ns() - before - elapsed;
            EXPECT_NEAR(static_cast<double>(moved), -static_cast<double>(c.applied_ns), 5e6);
            ASSERT_FALSE(system_times.empty());
            EXPECT_EQ(system_times.back().tv_sec, static_cast<time_t>(board_->clock().now_ns() / NS - 37));
        }
    }
}

TEST_F(SteeringTest, AStepFromAFailedTimeReadSetsNothing)
{
    const int fd = ctrl.tsudev_fd;
    ctrl.tsudev_fd = 999;
    size_t sets = tsudev_ioctls(TSU_IOC_SET_TIME).size();
    EXPECT_EQ(step_tsu_time(300000000), 0);
    ctrl.tsudev_fd = fd;
    EXPECT_EQ(tsudev_ioctls(TSU_IOC_SET_TIME).size(), sets);
    EXPECT_TRUE(system_times.empty());
}

TEST_F(SteeringTest, SynchronisedStatusFollowsTheRules)
{
    // MASTER: synchronised only in a second with a host offset below 1 ms.
    host("time-offset 500000");
    handle_host_cmds(fd_, 200000);
    second(record(PTP_PORT_STATE_MASTER));
    EXPECT_EQ(ctrl.ptp_state.synced, 1u);
    EXPECT_EQ(board_->fpga().status_word() & (DRAV_SYNCD | DRAV_FREER), DRAV_SYNCD);
    second(record(PTP_PORT_STATE_MASTER));
    EXPECT_EQ(ctrl.ptp_state.synced, 0u);
    EXPECT_EQ(board_->fpga().status_word() & DRAV_FREER, DRAV_FREER);
    // SLAVE: never without a path delay.
    auto slave = record(PTP_PORT_STATE_SLAVE);
    slave.ptp_state.offset.nano_secs = 200;
    second(slave);
    EXPECT_EQ(ctrl.ptp_state.synced, 0u);
    slave.ptp_state.path_delay.nano_secs = 3000;
    second(slave);
    EXPECT_EQ(ctrl.ptp_state.synced, 1u);
    slave.ptp_state.offset.nano_secs = 1000000;
    second(slave);
    EXPECT_EQ(ctrl.ptp_state.synced, 0u);
    // The masks that went to the driver, in order: set, clear.
    std::vector<std::string> want = {"0400c100", "01000000", "01000000", "0400c100", "01000000"};
    EXPECT_EQ(args(TSU_IOC_SET_STATUS_MASKS), want);
}

TEST_F(SteeringTest, DacStepsAreTheDifferenceOfTheDaemonsTotals)
{
    const u16 start = mcu->state().dac;
    const unsigned long writes = mcu->state().dac_writes;
    auto slave = record(PTP_PORT_STATE_SLAVE);
    slave.dac_step = 5; // total 5
    second(slave);
    second(slave); // no new step
    EXPECT_EQ(mcu->state().dac, start + 5);
    EXPECT_EQ(mcu->state().dac_writes, writes + 1);
    slave.dac_step = 10; // a second step of 5: applied too
    second(slave);
    EXPECT_EQ(mcu->state().dac, start + 10);
    EXPECT_EQ(static_cast<u16>(ctrl.ctrl_state.osc_dac), start + 10);
    EXPECT_EQ(ctrl.ptp_state.ptp_state.osc_dac_cal, static_cast<i16>(start + 10));
    // Steps requested in LISTENING are only recorded.
    auto listening = record(PTP_PORT_STATE_LISTENING);
    listening.dac_step = 7;
    second(listening);
    slave.dac_step = 7;
    second(slave);
    EXPECT_EQ(mcu->state().dac, start + 10);
    EXPECT_EQ(mcu->state().dac_writes, writes + 2);
    // A restart of the daemon starts its total anew.
    forget_dac_total();
    slave.dac_step = -3;
    second(slave);
    EXPECT_EQ(mcu->state().dac, start + 7);
    // A step beyond the shared range is clamped, never wrapped.
    ctrl.ctrl_state.osc_dac = 0xFFF0;
    testing::internal::CaptureStderr();
    slave.dac_step = -3 + 100;
    second(slave);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Osc DAC value 65620 out of range, clamped to 65535"), std::string::npos) << log;
}

TEST_F(SteeringTest, LeapSecondIsArmedWithinTheLast23HoursOfTheDay)
{
    auto rec = record(PTP_PORT_STATE_SLAVE);
    rec.ptp_state.flags = PTP_FLAG_MSK_UTC_VALID | PTP_FLAG_MSK_LS_ANN;
    // 00:30 UTC: more than 23 hours before the end of the day.
    board_->clock().set_time_ns((utc(2026, 6, 30, 0, 30, 0) + 37) * NS);
    second(rec);
    EXPECT_TRUE(args(TSU_IOC_SET_LEAP_INFO).empty());
    board_->clock().set_time_ns((utc(2026, 6, 30, 1, 0, 0) + 37) * NS);
    second(rec);
    FPGA_LEAP_INFO want{1, 1782864037u, 82800};
    EXPECT_EQ(args(TSU_IOC_SET_LEAP_INFO), std::vector<std::string>{hex_text(&want, sizeof want)});
    EXPECT_EQ(leap_info.time, 1782864037u);
    // Two seconds before the end the armed values stay; nothing is sent again.
    board_->clock().set_time_ns((utc(2026, 6, 30, 23, 59, 58) + 37) * NS);
    second(rec);
    EXPECT_EQ(args(TSU_IOC_SET_LEAP_INFO).size(), 1u);
    // The announcement goes away: the schedule is cleared.
    rec.ptp_state.flags = PTP_FLAG_MSK_UTC_VALID;
    testing::internal::CaptureStderr();
    second(rec);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Clearing leap second schedule."), std::string::npos) << log;
    FPGA_LEAP_INFO cleared{0, 0, 0};
    EXPECT_EQ(args(TSU_IOC_SET_LEAP_INFO).back(), hex_text(&cleared, sizeof cleared));
    // The UTC offset went to the driver once, when it was first valid.
    EXPECT_EQ(args(TSU_IOC_SET_UTC_OFFSET).size(), 1u);
    EXPECT_EQ(utc_offs, 37);
}

TEST_F(SteeringTest, OutputsAndTheirChanges)
{
    tsu_cfg.pout[0].pout_info.pout_settings.mode = POUT_PER_SEC;
    i32 shift = 1000;
    memcpy(tsu_cfg.pout[0].pout_info.pout_settings.pout_data, &shift, sizeof shift);
    tsu_cfg.pout[1].pout_info.pout_settings.mode = POUT_10MHZ;
    tsu_cfg.pout[1].pout_info.pout_settings.flags = POUT_INVERTED;
    tsu_cfg.pout[1].pout_info.flags &= ~static_cast<u32>(POUT_NOT_INVERTIBLE);
    tsu_cfg.enable_flags.pulses = 1;
    tsu_cfg.gpout_mode = 1;
    set_tsu_outputs();
    set_tsu_outputs();
    MUX_MODE_VAL mux = 0xA1;
    EXPECT_EQ(args(TSU_IOC_SET_MUX_MODE), std::vector<std::string>{hex_text(&mux, sizeof mux)});
    EXPECT_EQ(board_->fpga().mux(), 0xA1);
    FPGA_PULSE_SHIFT_SETTINGS s0{0, 1, 1, 0, 1000}, s1{1, 0, 0, 0, 0};
    EXPECT_EQ(args(TSU_IOC_SET_PULSE_SHIFT),
              (std::vector<std::string>{hex_text(&s0, sizeof s0), hex_text(&s1, sizeof s1)}));
    EXPECT_EQ(args(TSU_IOC_SET_E1_T1).size(), 1u);
    // Only sync: free-running disables OUT1, whose nibble drops its mode code.
    tsu_cfg.pout[1].pout_info.pout_settings.flags = POUT_INVERTED | POUT_IF_SYNC_ONLY;
    DRAV_TIME_STATUS_X_MASKS free{DRAV_FREER, 0};
    set_tsu_time_status_masks(free);
    set_tsu_outputs();
    EXPECT_EQ(board_->fpga().mux(), 0x81);
}

TEST_F(SteeringTest, PtpStateReachesTheHostAndEventsAreAcknowledged)
{
    auto rec = record(PTP_PORT_STATE_SLAVE);
    rec.ptp_state.offset.nano_secs = -1234;
    rec.ptp_state.path_delay.nano_secs = 4321;
    rec.pending_events = 1;
    second(rec);
    EXPECT_EQ(ctrl.ctrl_state.event_ack, 1u);
    std::string h = published(PC_GPS_PTP_STATE);
    ASSERT_EQ(h.size(), 2 * sizeof(PTP_STATE));
    EXPECT_EQ(h, hex_text(&ctrl.ptp_state.ptp_state, sizeof(PTP_STATE)));
    EXPECT_EQ(h.substr(6, 2), "09");
    EXPECT_EQ(h.substr(16, 8), "2efbffff");
}

} // namespace
