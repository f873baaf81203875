// kvtctrl's use of /dev/tsudev: the start-up of the TSU, and once a second
// the steering of its time, its outputs, its synchronisation status and the
// leap second from the PTP daemon's state.
#include "ctrl_tsu.h"

#include "ctrl_host.h"
#include "kvtctrl.h"
#include "tsu_config.h"
#include "tsu_usb.h"

#include "kvt_dev.h"
#include "kvt_log.h"
#include "kvt_names.h"
#include "kvt_sysclock.h"
#include "kvtptphw.h"
#include "ptp_krva_hw.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/time.h>

FPGA_VER_INFO ctrl_fpga_info = {};

int open_tsudev()
{
    static const char node[] = "/dev/tsudev";
    if (ctrl.tsudev_fd < 0) {
        int fd = kvt_dev_open(node, O_RDONLY);
        if (fd < 0) {
            kvt_log(LOG_ERR, "Failed to open %s: %s, exiting.", node, strerror(errno));
            return 0;
        }
        ctrl.tsudev_fd = fd;
    }
    if (kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_GET_HWINFO, &ctrl_fpga_info) < 0) {
        kvt_log(LOG_ERR, "Failed to get FPGA info: %s, exiting ...", strerror(errno));
        return 0;
    }
    return 1;
}

void set_ucap_inversion()
{
    u16 bits = 0;
    if (tsu_cfg.ucap_inverted[0] != 0)
        bits |= 0x01;
    if (tsu_cfg.ucap_inverted[1] != 0)
        bits |= 0x02;
    kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_UCAP_INVERTED, &bits);
}

// Needs open_tsudev first, for the feature bits, and a loaded configuration, because
// tsu_config_defaults rewrites the output records and drops the flag set here. set_tsu_outputs
// tests that flag.
void check_pulse_shift_supp()
{
    const bool supported = (ctrl_fpga_info.features & (1u << FPGA_FEAT_BIT_PULSE_SHIFT)) != 0;
    FPGA_CLK_RES res = 0;
    if (supported) {
        int rc = kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_GET_CLK_RES, &res);
        if (rc < 0) {
            kvt_log(LOG_WARNING, "%s: pulse shift supported, but failed to read FPGA clock res: rc %i",
                    "check_pulse_shift_supp", rc);
            res = 0;
        }
    }
    for (int i = 0; i < 2; ++i) {
        POUT_INFO &info = tsu_cfg.pout[i].pout_info;
        if (supported)
            info.flags |= POUT_SUPP_PULSE_SHIFT;
        info.pulse_shift_res = static_cast<u8>(res & 0xFF);
    }
}

void set_pps_cap_src()
{
    i32 src = tsu_cfg.ucap_pps;
    kvt_log(LOG_INFO, "Setting FPGA PPS cap src to %i", src);
    if (kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_PPS_CAP_SRC, &src) < 0)
        kvt_log(LOG_ERR, "Failed to set FPGA PPS cap src: %s", strerror(errno));
}


void set_tsu_free_running()
{
    if (ctrl.tsudev_fd < 0)
        return;
    DRAV_TIME_STATUS_X bits = DRAV_FREER;
    kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_STATUS_BITS, &bits);
}


// ---- Per-second state ------------------------------------------------------------------

namespace {

i16 last_utc_echoed = 0;
FPGA_LEAP_INFO last_leap = {0, 0, 0};
// While false, the next set_tsu_outputs writes the multiplexer word and both shift records even if
// they equal the remembered values.
bool outputs_written = false;
MUX_MODE_VAL last_mux = 0;
FPGA_PULSE_SHIFT_SETTINGS last_shift[2] = {};
i32 last_gpout_mode = -1;
// The daemon's running DAC total taken last, from this run of the daemon.
i32 dac_total_taken = 0;

bool same_leap(const FPGA_LEAP_INFO &a, const FPGA_LEAP_INFO &b)
{
    return a.leaps_to_insert == b.leaps_to_insert && a.time == b.time && a.ann_intv == b.ann_intv;
}

bool same_shift(const FPGA_PULSE_SHIFT_SETTINGS &a, const FPGA_PULSE_SHIFT_SETTINGS &b)
{
    return a.pout_num == b.pout_num && a.enb_dly_logic == b.enb_dly_logic && a.enb_output == b.enb_output &&
           a.reserved == b.reserved && a.pulse_shift == b.pulse_shift;
}

} // namespace

void reset_tsu_steering()
{
    last_utc_echoed = 0;
    last_leap = {0, 0, 0};
    outputs_written = false;
    last_mux = 0;
    memset(last_shift, 0, sizeof last_shift);
    last_gpout_mode = -1;
    dac_total_taken = 0;
}

// With the base at 0 the whole next total counts as a new step: a restarted daemon that publishes
// 12 while it steers moves the DAC by 12, whereas a stale base of 500 would give -488.
void forget_dac_total()
{
    dac_total_taken = 0;
}

// ---- Steps of the per-second processing --------------------------------------------------

void set_tsu_time_status_masks(const DRAV_TIME_STATUS_X_MASKS &masks)
{
    DRAV_TIME_STATUS_X_MASKS m = masks;
    kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_STATUS_MASKS, &m);
}

// The current value is the low 16 bits of control word 0, taken as unsigned. With 0x8000 there and
// a step of -100 the sum is 32768 - 100 = 32668, formed in a long so that it can leave the 16-bit
// range and be caught.
void adjust_osc_dac(i32 step)
{
    long value = static_cast<long>(ctrl.ctrl_state.osc_dac & 0xFFFF) + step;
    if (value < TSU_DAC_MIN || value > TSU_DAC_MAX) {
        // A wrapped 16-bit value would throw the oscillator to the far end of its range.
        long clamped = value < TSU_DAC_MIN ? TSU_DAC_MIN : TSU_DAC_MAX;
        kvt_log(LOG_WARNING, "Osc DAC value %li out of range, clamped to %li", value, clamped);
        value = clamped;
    }
    tsu_write_osc_dac(value);
    ctrl.ctrl_state.osc_dac = tsu_read_osc_dac();
    // process_ptp_state adds the correction to the control word when it fills osc_dac_cal, so an
    // old one must not be added to the word just read back.
    ctrl.ctrl_state.dac_correction = 0;
}

void slew_tsu_time(i32 offset_ns)
{
    ptp_krva_hw_offset arg{};
    arg.offset.seconds_ = 0;
    arg.offset.nanoseconds_ = static_cast<u32>(std::labs(static_cast<long>(offset_ns)));
    arg.offset.positive_ = offset_ns >= 0 ? 1 : 0;
    arg.time_span = 950;
    kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_OFFSET, &arg);
}

// A positive offset sets the clock back. From 100 s and 200 ns an offset of 500 gives -300 ns,
// which the borrow turns into 99 s and 999999700 ns.
int step_tsu_time(i32 offset_ns)
{
    PTP2_Time_T t{};
    if (kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_GET_TIME, &t) < 0) {
        // Never set the TSU from a time that was not read.
        kvt_log(LOG_ERR, "Failed to read TSU time for a step of %i ns: %s", offset_ns, strerror(errno));
        return 0;
    }
    i64 sec = static_cast<i64>(t.seconds_);
    i64 ns = static_cast<i64>(t.nanoseconds_) - offset_ns;
    while (ns < 0) {
        ns += 1000000000LL;
        --sec;
    }
    while (ns >= 1000000000LL) {
        ns -= 1000000000LL;
        ++sec;
    }
    t.seconds_ = static_cast<u64>(sec);
    t.nanoseconds_ = static_cast<u32>(ns);
    t.positive_ = 1;
    memset(t.pad_, 0, sizeof t.pad_);
    kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_TIME, &t);
    // The TSU counts ahead of UTC by utc_offset, so the system clock gets the difference: 1000 s
    // with an offset of 37 becomes 963 s.
    timeval tv{static_cast<time_t>(static_cast<u32>(sec) - ctrl.ptp_state.ptp_state.utc_offset),
               static_cast<suseconds_t>(ns / 1000)};
    kvt_settimeofday(&tv, nullptr);
    return 1;
}

// Folds an offset above half a second to the negative side, then picks the remedy by size: up to
// 2000 ns is slewed in full, up to 10 ms by a quarter, and anything larger is stepped. So
// 999999000 folds to -1000 and is slewed whole, 8000 is slewed by 2000, and 20000000 is stepped.
void apply_host_time_offset(kvt_ptp_state *record, const HOST_TIME_OFFSET &host)
{
    i64 off = host.offset_ns;
    if (off > 500000000)
        off -= 1000000000;
    if (std::llabs(off) <= 10000000)
        slew_tsu_time(static_cast<i32>(std::llabs(off) <= 2000 ? off : off / 4));
    else
        step_tsu_time(static_cast<i32>(off));
    // The full folded offset is stored, not the quarter that may have been slewed.
    // check_sync_state judges it, and in the master and passive states it also requires the flag
    // set below.
    record->ptp_state.offset.nano_secs = static_cast<i32>(off);
    record->ptp_state.offset.secs = 0;
    record->host_offs_applied = 1;
}

// Can set synced but not clear it, so process_ptp_state clears it first. Port states that are not
// listed leave it at 0.
void check_sync_state(kvt_ptp_state *record)
{
    const PTP_STATE &st = record->ptp_state;
    switch (st.port_state) {
    case PTP_PORT_STATE_PRE_MASTER:
    case PTP_PORT_STATE_MASTER:
    case PTP_PORT_STATE_PASSIVE:
        if (!record->host_offs_applied)
            return;
        break;
    case PTP_PORT_STATE_SLAVE:
        if (st.path_delay.nano_secs == 0)
            return;
        break;
    default:
        return;
    }
    if (st.offset.secs == 0 && std::labs(static_cast<long>(st.offset.nano_secs)) < 1000000)
        record->synced = 1;
}

// Works out the wanted multiplexer word and shift records from the configuration and the TSU
// status, then sends what differs from the last pass. The status should already carry this
// second's masks, so process_ptp_state sends those first.
void set_tsu_outputs()
{
    DRAV_TIME_STATUS_X status = 0;
    if (ctrl.tsudev_fd < 0 || kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_GET_STATUS, &status) < 0)
        status = 0;
    POUT_INFO_IDX pout[2];
    ENABLE_FLAGS enable;
    {
        // Copied under the host's mutex so that both outputs are judged from one consistent set of
        // settings.
        std::lock_guard lock(host_live_mutex);
        memcpy(pout, tsu_cfg.pout, sizeof pout);
        enable = tsu_cfg.enable_flags;
    }
    MUX_MODE_VAL mux = 0;
    FPGA_PULSE_SHIFT_SETTINGS shift[2];
    for (int i = 0; i < 2; ++i) {
        const POUT_SETTINGS &s = pout[i].pout_info.pout_settings;
        const u32 f = pout[i].pout_info.flags;
        // While free running, an output needs its sync-only flag clear and either DRAV_SYNCD set
        // or a nonzero enable.pulses, which the loader sets to 3 for "Enable outputs if sync: 0".
        // Without DRAV_FREER it is on regardless.
        const bool enabled = (status & DRAV_FREER) == 0 ||
                             ((s.flags & POUT_IF_SYNC_ONLY) == 0 && ((status & DRAV_SYNCD) != 0 || enable.pulses != 0));
        shift[i] = {static_cast<u8>(i), 0, 0, 0, 0};
        i32 code;
        if ((f & POUT_SUPP_PULSE_SHIFT) && (s.mode == POUT_PER_SEC || s.mode == POUT_PER_MIN || s.mode == POUT_PER_HOUR)) {
            // Here the multiplexer code stays while the output is disabled and enb_output does the
            // gating; in the other branch the code itself drops to 0.
            code = pout_mode_to_cfg(s.mode);
            i32 ns;
            memcpy(&ns, s.pout_data, sizeof ns);
            shift[i] = {static_cast<u8>(i), 1, static_cast<u8>(enabled ? 1 : 0), 0, ns};
        } else {
            code = enabled ? pout_mode_to_cfg(s.mode) : 0;
        }
        if ((f & POUT_NOT_INVERTIBLE) == 0 && (s.flags & POUT_INVERTED))
            code |= 8;
        // Each output owns four bits, with bit 3 for inversion. Output 0 as plain 1PPS (1) and
        // output 1 as inverted IRIG (3 | 8 = 0xB) make 0xB1.
        mux = static_cast<MUX_MODE_VAL>(mux | (code << (4 * i)));
    }
    if (!outputs_written || mux != last_mux) {
        kvt_log(LOG_INFO, "Setting TSU MUX mode to 0x%04X, IOCTL: %08X", mux, static_cast<unsigned>(TSU_IOC_SET_MUX_MODE));
        if (kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_MUX_MODE, &mux) < 0)
            kvt_log(LOG_ERR, "Failed to set MUX mode: %s", strerror(errno));
        last_mux = mux;
    }
    for (int i = 0; i < 2; ++i) {
        if (outputs_written && same_shift(shift[i], last_shift[i]))
            continue;
        kvt_log(LOG_INFO, "Writing FPGA pulse shift settings for POUT %i: enb_dly %u, enb_out %u, shift %li ns", i,
                shift[i].enb_dly_logic, shift[i].enb_output, static_cast<long>(shift[i].pulse_shift));
        kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_PULSE_SHIFT, &shift[i]);
        last_shift[i] = shift[i];
    }
    i32 gpout = tsu_cfg.gpout_mode;
    if (ctrl_fpga_info.version > 38 && gpout >= 0 && gpout != last_gpout_mode) {
        kvt_log(LOG_INFO, "Setting TSU E1/T1 mode to 0x%X", static_cast<unsigned>(gpout));
        E1_T1_OUT_VAL v = static_cast<E1_T1_OUT_VAL>(gpout);
        if (kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_E1_T1, &v) < 0)
            kvt_log(LOG_ERR, "Failed to set E1/T1 mode: %s", strerror(errno));
        last_gpout_mode = gpout;
    }
    outputs_written = true;
}

// Arms the driver for the end of the current UTC day and sends only when the schedule changes,
// although it is called every second while UTC is valid. Without an announcement info stays zero,
// which clears an earlier schedule.
int set_leap_second(const PTP_STATE &state)
{
    FPGA_LEAP_INFO info{0, 0, 0};
    bool scheduling = false;
    tm day{};
    if (state.flags & PTP_FLAG_MSK_LS_ANN) {
        PTP2_Time_T t{};
        if (kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_GET_TIME, &t) < 0) {
            kvt_log(LOG_ERR, "Failed to read TSU time when trying to arm leap second");
            return -1;
        }
        // TSU seconds as u32: they pass 2^31 in 2038 and stay valid.
        const u32 now = static_cast<u32>(t.seconds_);
        const i64 utc = state.utc_offset;
        time_t utc_now = static_cast<time_t>(static_cast<i64>(now) - utc);
        gmtime_r(&utc_now, &day);
        tm end = day;
        end.tm_hour = 23;
        end.tm_min = 59;
        end.tm_sec = 59;
        i64 end_of_day = static_cast<i64>(timegm(&end));
        // The first TSU second of the next UTC day: an end of day of 86399 with an offset of 37
        // gives 86399 + 37 + 1 = 86437.
        info.time = static_cast<u32>(end_of_day + utc + 1);
        info.leaps_to_insert = kvt_leap_indicator(state.flags);
        info.ann_intv = 82800;
        scheduling = true;
        i64 ahead = static_cast<i64>(info.time) - static_cast<i64>(now);
        // Outside this window the earlier schedule is kept and nothing is sent. 82800 s is 23
        // hours, so in the first hour of a day, when the announcement of a leap just passed may
        // still be set, no second leap is armed for the new day's end.
        if (ahead < 3 || ahead > 82800) {
            info = last_leap;
            scheduling = info.time != 0;
        }
    }
    if (same_leap(info, last_leap))
        return 0;
    if (scheduling) {
        time_t at = static_cast<time_t>(static_cast<i64>(info.time) - 1 - state.utc_offset);
        tm d{};
        gmtime_r(&at, &d);
        kvt_log(LOG_INFO, "Scheduling leap second %s for end of %04i-%02i-%02i (utc: %i)",
                info.leaps_to_insert < 0 ? "deletion" : "insertion", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday,
                state.utc_offset);
    } else {
        kvt_log(LOG_INFO, "Clearing leap second schedule.");
    }
    FPGA_LEAP_INFO arg = info;
    int rc = kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_LEAP_INFO, &arg);
    // Remembered on success alone, so a refused schedule is sent again at the next call.
    if (rc == 0)
        last_leap = info;
    return rc;
}

// The order matters: a host offset must be applied before check_sync_state, which judges the
// offset and flag it leaves; the masks go out before set_tsu_outputs reads the status; and the
// host gets the record after osc_dac_cal has been updated.
void process_ptp_state()
{
    kvt_ptp_state &rec = ctrl.ptp_state;
    PTP_STATE &st = rec.ptp_state;
    rec.synced = 0;
    rec.host_offs_applied = 0;
    set_host_utc_offset(st.utc_offset);

    if (st.flags & PTP_FLAG_MSK_UTC_VALID) {
        set_leap_second(st);
        if (st.utc_offset != last_utc_echoed) {
            i16 v = st.utc_offset;
            int taken = kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_UTC_OFFSET, &v);
            // The driver's result has to equal the offset. Any other result leaves last_utc_echoed
            // alone, so the offset is sent again next second.
            if (taken == st.utc_offset)
                last_utc_echoed = st.utc_offset;
        }
    }

    // The daemon publishes the running total of its DAC step requests: the
    // difference to the total taken last is applied, so equal steps in a row
    // and several steps within one second all reach the DAC.
    const i32 total = rec.dac_step;
    if (rec.valid == 0)
        forget_dac_total();
    if (st.port_state > PTP_PORT_STATE_PASSIVE) {
        // Subtracted as unsigned so that a total running past the i32 range still gives the right
        // step. With 10 taken and 13 published the step is 3.
        const i32 step = static_cast<i32>(static_cast<u32>(total) - static_cast<u32>(dac_total_taken));
        dac_total_taken = total;
        if (step != 0)
            adjust_osc_dac(step);
        const u32 word0 = ctrl.ctrl_state.osc_dac;
        if (static_cast<i16>(word0 & 0xFFFF) != st.osc_dac_cal)
            st.osc_dac_cal = static_cast<i16>((word0 + ctrl.ctrl_state.dac_correction) & 0xFFFF);
        // A host offset that came while the port steers from PTP is dropped.
        HOST_TIME_OFFSET stale;
        take_host_time_offset(&stale);
    } else {
        // Taken without being applied, so steps counted in these states do not reach the DAC in
        // one jump when the port starts to steer again.
        dac_total_taken = total;
        HOST_TIME_OFFSET host{};
        const bool arrived = take_host_time_offset(&host) != 0;
        if (tsu_cfg.ucap_pps >= 0 && arrived)
            apply_host_time_offset(&rec, host);
    }

    check_sync_state(&rec);

    DRAV_TIME_STATUS_X_MASKS masks;
    if (rec.synced)
        masks = {DRAV_SYNCD, DRAV_FREER | DRAV_IFTM | DRAV_INVT};
    else
        masks = {DRAV_FREER, 0};
    set_tsu_time_status_masks(masks);

    set_tsu_outputs();
    send_ptp_state_to_host(st);
    if (rec.pending_events != 0)
        ctrl.ctrl_state.event_ack = 1;
    ctrl.prev_ptp_state = rec;
}
