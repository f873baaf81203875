/*
 * Runs the PTP daemon: start-up, four service threads, configuration reload and an ordered stop.
 * The main thread waits on one semaphore and lets the protocol stack process its events, while the
 * timer thread queues the ticks and posts that semaphore. One thread polls port state, link and
 * external commands each second, and another publishes the shared PTP record. A short-lived thread
 * applies the configuration to the running stack and then sets parameters_applied, which the two
 * polling threads check before most of their work. All of them share the Spine object and leave at
 * the process stop flag.
 */
#include "ptp2_daemon.h"

#include "kvt_cfg.h"
#include "kvt_conv.h"
#include "kvt_log.h"
#include "kvt_names.h"
#include "kvt_netif.h"
#include "kvt_proc.h"
#include "kvt_shm.h"
#include "ptp2_api.h"
#include "ptp2_build.h"
#include "ptp2_clockitf.h"
#include "ptp2_debug.h"
#include "ptp2_fsm.h"
#include "ptp2_portitf.h"
#include "ptp2_spine_parts.h"
#include "ptp2_tick_pacer.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

std::atomic<u8> ptp2_found_path_delay{1};
std::atomic<u8> ptp2_port_state_changed{0};

// The 72-byte status block of a port, as the host and kvt_ptp_state carry it.
void fill_port_status(u16 port, PTP_STATE *block);

namespace {

constexpr const char *VERSION = "v1.13";
constexpr int DEV = 0;

// Process-wide state of the spine.
struct Spine {
    utsname kernel;
    // Comes from the kernel release text: 1 allows the 10 ms sleep and the tick pacer, 0 makes the
    // timer loop run without either.
    int support_usleep = 0;
    bool paced = false; // the timer thread sleeps through idle ticks
    // Replaced by the name with a VLAN suffix at each configuration load; the link, MAC and IP
    // queries all use it.
    char interface_name[16] = "eth1";
    u8 dscp = 0;
    u8 mac[6] = {};
    char ip_text[16] = {};
    u8 system_time_switch = 0;
    // Wakes the main loop; it must outlive the timer thread, which still posts it once on its way
    // out.
    PTP2_Semaphore_T main_semaphore;
    // 0 while the init parameter thread is at work, 1 once it has finished. Polling and publishing
    // of port data pause while it is 0.
    std::atomic<i32> parameters_applied{0};
    pthread_t init_parameter_thread{};
    // Tells whether init_parameter_thread holds a handle that has still to be joined; changed
    // under init_parameter_lock.
    bool init_parameter_started = false;
    std::mutex init_parameter_lock; // serialises starts (main thread, mailbox)
    std::atomic<u8> slave{0};
    std::atomic<i32> telecom{0};
    std::atomic<i32> ptp_mode{0};
    std::atomic<u16> network_protocol{PTP2_UDP_IPV4};
    // This and the next two fields belong to the check state thread alone, so they need no lock.
    i32 last_link_state = 0;
    i8 last_port_state = 0;
    time_t last_system_time_adjustment = 0;
    kvt_ctrl_state ctrl_copy{};
    std::mutex record_lock; // the own PTP state record: update status and set_shm_dac_diff
    pthread_t timer_thread{}, check_state_thread{}, update_status_thread{};
};

Spine spine;

// Checked by each service loop, so a thread notices a stop at its next pass at the latest.
bool stopping() { return kvt_stop_flag.load() != 0; }

long key(int label) { return kvt_cfg_get_value_int(DEV, label); }

// Sleeps up to ms, returning early when the process stops.
void sleepMs(unsigned ms) { kvt_sleep_unless_stopped(ms); }

void onExit() { kvt_log(LOG_WARNING, "Exiting"); }

i32 spanToNs(double seconds)
{
    double ns = seconds * 1e9;
    // NaN is the one value unequal to itself. It is caught here because converting it to an
    // integer is undefined, as it is for values beyond the range.
    if (!(ns == ns))
        return 0;
    if (ns >= 2147483647.0)
        return INT32_MAX;
    if (ns <= -2147483648.0)
        return INT32_MIN;
    return (i32)ns;
}

// Feeds the stack its ticks. Each pass queues one tick, or when paced the whole number the pacer
// counted, and then posts the main semaphore once. Ticks that arrive while the stack is not
// running are dropped.
void *timerThread(void *)
{
    kvt_register_thread("timer");
    PTP2_EnvEvent_T tick;
    PTP2_EnvEvent_T_init(&tick, PTP2_ENVEV_TIMER_TICK);
    while (!stopping()) {
        // Paced: the ticks since the last post, at the first tick with work.
        const u64 ticks = spine.paced ? PTP2_TickPacer_wait() : 1;
        // With pacing on, a count of 0 ends the loop just as the stop flag does.
        if (ticks == 0)
            break;
        if (PTP2_Api_T_isRunning()) {
            // Reported before the events are queued, since the main thread may serve them, and
            // report them as served, as soon as they are there.
            if (spine.paced)
                PTP2_TickPacer_posted(ticks);
            for (u64 i = 0; i < ticks; ++i)
                PTP2_Api_T_postEvent(&tick);
            PTP2_Semaphore_T_post(&spine.main_semaphore);
        }
        // On 2.x kernels the scheduler's own tick paces the loop.
        if (!spine.paced)
            usleep(spine.support_usleep ? 10000 : 0);
    }
    // A last tick and post after the loop: the main thread may be blocked in its semaphore wait
    // and would otherwise not get to look at the stop flag.
    PTP2_Api_T_postEvent(&tick);
    PTP2_Semaphore_T_post(&spine.main_semaphore);
    return nullptr;
}

// Logs a port state change once and raises ptp2_port_state_changed for the servo. The state starts
// at 0 here, and so does last_port_state, so nothing is logged until the port reports something
// else.
void checkPortState()
{
    u8 state = 0;
    PTP2_Api_T_getPortState(1, &state);
    if ((i8)state == spine.last_port_state)
        return;
    kvt_log(LOG_INFO, "PTP port state changed from \"%s\" to \"%s\"%s", kvt_port_state_name(spine.last_port_state),
            kvt_port_state_name(state), ptp2_found_path_delay.load() ? ", waiting for pathdelay ..." : "");
    spine.last_port_state = (i8)state;
    ptp2_port_state_changed.store(1);
}

// Runs each second on a master. The system time is adjusted at most about once a minute, and only
// in seconds 5 to 15 of the minute.
void checkMaster()
{
    check_timescale();
    read_refclock_state();
    time_t now = time(nullptr);
    long diff = (long)(now - spine.last_system_time_adjustment);
    long second = (long)(now % 60);
    // The difference is tested both ways so that a system clock set far back does not block the
    // adjustment. After one at 12:00:05, 12:01:05 gives 60 and is refused, while 12:01:06 gives 61
    // at second 6 and passes. The stored time starts at 0, so the first window qualifies.
    if ((diff > 60 || diff < -60) && second > 4 && second <= 15) {
        adjust_system_time();
        spine.last_system_time_adjustment = now;
    }
}

// Lets a slave's own clock accuracy follow the grandmaster's, made coarser when the filter's
// measured offset span is worse than what the grandmaster claims. Without a grandmaster quality
// the own value stays as it is.
void checkSlaveClockQuality()
{
    u8 raw[4];
    if (!PTP2_Api_T_getGrandmasterClockQualityRaw(raw))
        return;
    u8 accuracy = raw[1];
    PTP2_HQFilter_Status_T hq{};
    PTP2_HQFilter_T_getStatus(&hq);
    if (hq.on && hq.state == 2) {
        u8 a = ns_to_clock_accuracy((i64)spanToNs(hq.offset_span));
        // Higher codes mean coarser accuracy, so the larger one wins. With a grandmaster at 0x21
        // and a span of 300 ns, the span gives 0x23 and 0x23 is used.
        if (raw[1] < a)
            accuracy = a;
    }
    u8 ownClass = 0, ownAccuracy = 0;
    PTP2_ClockItf_T_getOwnClockQuality(&ownClass, &ownAccuracy);
    // Written on a change only. The clock interface and the stack's data set each hold a copy, so
    // both are set together; the class is passed through unchanged.
    if (accuracy != ownAccuracy) {
        PTP2_ClockItf_T_setOwnClockQuality(ownClass, accuracy);
        PTP2_Api_T_setClockQuality(ownClass, accuracy, 0xFFFF);
    }
}

// Passes link changes on to the stack. Since last_link_state starts at 0, a link that is up at
// start counts as a change on the first pass, and that brings the port up.
void checkLink()
{
    int link = kvt_netif_get_link_state(spine.interface_name);
    if (link == spine.last_link_state)
        return;
    if (link < 0) {
        kvt_log(LOG_ERR, "Failed to get link state for port %s, rc: %i", spine.interface_name, link);
    } else {
        // The stored flag goes first because setLinkState acts on it: with the flag still 0 it
        // would post "link down" whatever its argument says.
        PTP2_Api_T_setStoredLinkFlag((u8)link);
        PTP2_Api_T_setLinkState(1, (u8)link);
    }
    // Error codes are remembered too, so a lasting failure is logged once and not every second;
    // the recovery then counts as a new change.
    spine.last_link_state = link;
}

void *checkStateThread(void *)
{
    kvt_register_thread("check state");
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: check state thread started");
    while (!stopping()) {
        // Link and external commands are handled even before the parameters are applied; port
        // state and clock quality have to wait for them.
        if (spine.parameters_applied.load()) {
            checkPortState();
            if (key(KVT_G01_PTP_IS_SLAVE) == 0)
                checkMaster();
            else
                checkSlaveClockQuality();
        }
        checkLink();
        check_external_command();
        sleepMs(1000);
    }
    return nullptr;
}

// Gathers everything from the stack, filter and clock first, then fills and publishes the record
// in one go under record_lock, so a DAC step from the main thread cannot fall in between. It
// leaves dac_step alone, which keeps the running total of set_shm_dac_diff.
void publishStatus()
{
    PTP2_Time_T tsu;
    PTP2_Time_T_init(&tsu);
    PTP2_ClockItf_T_getTime(&tsu);
    PTP2_HQFilter_Status_T hq{};
    PTP2_HQFilter_T_getStatus(&hq);
    PTP2_ClockItf_Status_T clock{};
    PTP2_ClockItf_T_getStatus(&clock);
    // The port's status is read before the record's lock is taken: its
    // getters take the stack's data lock, which the main thread holds while
    // it waits for the record's lock to publish a DAC step. Taking the two
    // the other way round here locked both threads for good.
    PTP_STATE port{};
    fill_port_status(1, &port);
    {
        std::lock_guard<std::mutex> lock(spine.record_lock);
        kvt_ptp_state *record = kvt_shm_own_ptp_state();
        std::memcpy(&record->ptp_state, &port, sizeof port);
        record->hq_filter_slave = 0;
        // Ends as 1 only when the filter is on, its state is not 2 and the reported port state is
        // slave. That state comes from fill_port_status, so a slave-only node still waiting for
        // its path delay counts as uncalibrated and gives 0.
        if (hq.state != 2)
            record->hq_filter_slave = record->ptp_state.port_state == PTP2_STATE_SLAVE;
        if (!hq.on)
            record->hq_filter_slave = 0;
        record->osc_warmed_up = hq.ocxo_warmed_up;
        // Cleared first so that a short text leaves no tail of a longer one before it; the copy is
        // cut to the size of the field.
        std::memset(record->hq_filter_state, 0, sizeof record->hq_filter_state);
        std::memcpy(record->hq_filter_state, hq.state_text,
                    strnlen(hq.state_text, sizeof hq.state_text) < sizeof record->hq_filter_state
                        ? strnlen(hq.state_text, sizeof hq.state_text)
                        : sizeof record->hq_filter_state);
        time_to_nano_time(&record->last_offset, &clock.loop_control_input);
        record->offset_span = spanToNs(hq.offset_span);
        record->delay_span = spanToNs(hq.delay_span);
        time_to_nano_time(&record->tsu_time, &tsu);
        record->valid = 1;
        kvt_shm_publish_ptp_state();
    }
    kvt_shm_read_ctrl_state(&spine.ctrl_copy);
}

void *updateStatusThread(void *)
{
    kvt_register_thread("update status");
    while (!stopping()) {
        if (PTP2_Api_T_isRunning() && spine.parameters_applied.load()) {
            publishStatus();
            u8 state = 0;
            PTP2_Api_T_getPortState(1, &state);
            // Asks the stack again instead of using the record, so this is the raw port state,
            // without the switch to uncalibrated made in fill_port_status.
            if (state == PTP2_STATE_SLAVE)
                write_ptp_stats();
        }
        sleepMs(1000);
    }
    {
        // Done by the publishing thread itself after its last pass, so no later publish can bring
        // the old status back. The lock keeps a DAC step out meanwhile.
        std::lock_guard<std::mutex> lock(spine.record_lock);
        kvt_shm_reset_ptp_state();
    }
    return nullptr;
}

// Turns the configured accuracy from nanoseconds into seconds for the filter: 1000 gives a limit
// of 1e-6 s. It is called for a slave with the filter on.
void applyFilterLimits()
{
    double t = (double)key(KVT_G24_HQ_FILTER_ACCURACY) / 1e9;
    // Zero or a negative setting falls back to 5 microseconds.
    if (!(t > 0))
        t = 5e-6;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: set filter max threshold = %12.9lf (%ld)", t,
               (long)llround(t * 1e9));
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: set filter fine limit for warmed up = %12.9lf", t / 10);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: set filter span limit = %12.9lf (%ld)", t,
               (long)llround(t * 1e9));
    double pdOffset = (double)key(KVT_G24_HQ_FILTER_ACCURACY) / 1e9;
    // The path delay offset has no such fallback: without PDSC, or with an accuracy of 0, it is 0
    // while the threshold above is 5e-6.
    if (!(key(KVT_G26_PDSC_ACTIVE) != 0 && pdOffset > 0))
        pdOffset = 0;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: set filter max pathdelay offset = %12.9lf", pdOffset);
    PTP2_HQFilter_T_setLimits(t, pdOffset);
}

// Applies the loaded configuration to the running stack, at start and again after a reload. Later
// steps override earlier ones, so their order decides the final clock quality. If the process
// stops before the stack runs, it returns with parameters_applied still 0.
void *initParameterThread(void *)
{
    kvt_register_thread("init parameter");
    spine.parameters_applied.store(0);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: init_parameter_thread started");
    while (!PTP2_Api_T_isRunning()) {
        if (stopping())
            return nullptr;
        sleepMs(3000);
    }
    if (key(KVT_G01_PTP_IS_SLAVE) != 0)
        spine.slave.store(1);
    PTP2_ClockItf_T_setFixOffset((i32)key(KVT_G22_FIX_OFFSET));
    if (key(KVT_G05_NW_PROT) == PTP2_IEEE_802_3) {
        if (PTP2_Api_T_setNetworkProtocol(1, PTP2_IEEE_802_3) == 1)
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set network protocol to Layer2 (ETH)");
    } else if (PTP2_Api_T_setNetworkProtocol(1, PTP2_UDP_IPV4) == 1) {
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set network protocol to Layer3 (UDP)");
    }
    PTP2_ClockItf_T_setPtpTimescaleFlag(key(KVT_G06_TIMESCALE) == 1);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set v1_hardware_compatibility = %d",
               (int)key(KVT_G03_V1_HW_COMPAT));
    // A starting quality for either role; the master branch and PTP mode 2 below overwrite it.
    PTP2_ClockItf_T_setOwnClockQuality(255, 0x31);
    PTP2_Api_T_setClockQuality(255, 0x31, 0xFFFF);
    const kvt_cfg_slot *slot = kvt_cfg_get_slot(DEV);
    // Without a configuration slot the telecom flag becomes 0.
    spine.telecom.store(slot && slot->global.ptp_cfg_info.settings.opt_ext == 2);
    if (spine.telecom.load())
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Activate Telecom Profile");
    if (PTP2_UNICAST_BUILD)
        setup_unicast_slave();
    else
        setup_multicast_parameters();
    u8 slave = spine.slave.load();
    PTP2_Api_T_setSlaveOnly(slave);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set Is_Slave : %d", slave);
    PTP2_HQFilter_Status_T hq{};
    PTP2_HQFilter_T_getStatus(&hq);
    // The limits matter to a slave with an active filter only, so a master keeps the filter's own
    // values.
    if (slave == 1 && hq.on)
        applyFilterLimits();
    if (slave == 0) {
        u8 clockClass = (u8)key(KVT_G09_CLK_CLASS_UNSYNC_COLD);
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set clockClass: %d", clockClass);
        PTP2_ClockItf_T_setTimeSource(0x60);
        PTP2_ClockItf_T_setOwnClockQuality(clockClass, 0x31);
        PTP2_Api_T_setClockQuality(clockClass, 0x31, 0xFFFF);
        set_initial_time();
        // The time is marked as set only after set_initial_time has run.
        PTP2_ClockItf_T_setTimeIsSet();
    }
    // Comes last so that class 248 wins over both 255 and the configured master class. The
    // accuracy set before is read back and kept.
    if (spine.ptp_mode.load() == 2) {
        u8 ownClass = 0, ownAccuracy = 0;
        PTP2_ClockItf_T_getOwnClockQuality(&ownClass, &ownAccuracy);
        PTP2_ClockItf_T_setOwnClockQuality(248, ownAccuracy);
        PTP2_Api_T_setClockQuality(248, ownAccuracy, 0xFFFF);
    }
    spine.parameters_applied.store(1);
    return nullptr;
}

// A service thread that cannot be created ends the whole process, since the daemon cannot work
// without it.
void startThread(pthread_t *thread, const char *name, void *(*body)(void *))
{
    if (kvt_create_thread(thread, name, body, nullptr) != 0)
        exit(1);
}

void joinThread(pthread_t thread)
{
    // A handle of 0 means the thread was never started, as the Spine's handles begin at zero.
    if (thread)
        pthread_join(thread, nullptr);
}

// Stops in a fixed order: cancel the unicast grants, join the threads, stop the stack, then
// release the pacer and the semaphore. The timer thread uses all three of the latter, so none may
// go before it is joined.
void shutDown()
{
    if (key(KVT_G01_PTP_IS_SLAVE) != 0) {
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Sending CancelUnicastMessages to PTP Master");
        PTP2_Api_T_cancelUnicastTransmission(1, PTP2_MESSAGETYPE_SYNC);
        PTP2_Api_T_cancelUnicastTransmission(1, PTP2_MESSAGETYPE_ANNOUNCE);
        PTP2_Api_T_cancelUnicastTransmission(1, PTP2_MESSAGETYPE_DELAY_RESP);
        // Plain sleep and not sleepMs, which would return early because the stop flag is already
        // set.
        sleep(1);
    }
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: --------------------------------------");
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: ---        PTPd terminating");
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: --------------------------------------");
    PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "GENERAL: *** PTPv2 stopped ***");
    // Every service thread leaves its loop at the stop flag; they are joined
    // before the queue and the ports go.
    joinThread(spine.timer_thread);
    joinThread(spine.check_state_thread);
    joinThread(spine.update_status_thread);
    {
        // Held so that no restart of the init parameter thread can swap the handle while it is
        // being joined.
        std::lock_guard<std::mutex> lock(spine.init_parameter_lock);
        if (spine.init_parameter_started)
            joinThread(spine.init_parameter_thread);
        spine.init_parameter_started = false;
    }
    PTP2_Api_T_setRunning(0);
    PTP2_Api_T_exit();
    PTP2_TickPacer_exit();
    PTP2_Semaphore_T_destroy(&spine.main_semaphore);
}

} // namespace

// Collects one port's status from the stack and the clock interface. Its getters take the stack's
// data lock, so it must not be called with record_lock held.
void fill_port_status(u16 port, PTP_STATE *block)
{
    // Clearing the whole block gives 0 to each field that is not filled below and keeps stray
    // bytes out of the shared record.
    std::memset(block, 0, sizeof *block);
    u16 protocol = 0;
    PTP2_Api_T_getNetworkProtocol(port, &protocol);
    block->nw_prot = protocol;
    block->ptp_prot_version = PTP2_VERSION_PTP;
    u8 slaveOnly = 0, state = 0;
    PTP2_Api_T_getSlaveOnly(&slaveOnly);
    PTP2_Api_T_getPortState(port, &state);
    // A slave-only node shows as uncalibrated until its time is valid, whatever state the port
    // itself is in.
    block->port_state = (!is_time_valid() && slaveOnly) ? PTP2_STATE_UNCALIBRATED : state;

    PTP2_ClockItf_Status_T clock{};
    PTP2_ClockItf_T_getStatus(&clock);
    u8 timescale = 0;
    PTP2_Api_T_getPtpTimescale(port, &timescale);
    u32 flags = 0;
    if (slaveOnly)
        flags |= PTP_FLAG_MSK_SLAVE_ONLY;
    if (timescale)
        flags |= PTP_FLAG_MSK_TIMESCALE_IS_PTP;
    // Only the two leap second bits and the UTC valid bit are taken over from the clock; the other
    // flags are set here from their own sources.
    flags |= clock.utc_flags & (PTP_FLAG_MSK_LS_ANN | PTP_FLAG_MSK_LS_ANN_NEG | PTP_FLAG_MSK_UTC_VALID);
    if (PTP2_UNICAST_BUILD)
        flags |= PTP_FLAG_MSK_IS_UNICAST;
    block->flags = flags;
    time_to_nano_time(&block->offset, &clock.offset_from_master);
    time_to_nano_time(&block->path_delay, &clock.path_delay);
    time_to_nano_time(&block->mean_path_delay, &clock.mean_path_delay);
    time_to_nano_time(&block->delay_asymmetry, &clock.delay_asymmetry);

    u8 gm[8] = {};
    PTP2_Api_T_getGrandmasterIdentity(gm);
    std::memcpy(block->gm_id, gm, sizeof gm);
    u8 clockClass = 0, clockAccuracy = 0;
    u16 variance = 0;
    PTP2_Api_T_getGrandmasterClockQuality(&clockClass, &clockAccuracy, &variance);
    block->clock_offset_scaled_log_variance = variance;
    block->clock_class = clockClass;
    block->clock_accuracy = clockAccuracy;
    u8 domain = 0, source = 0;
    PTP2_Api_T_getDomainNumber(&domain);
    PTP2_Api_T_getTimeSource(port, &source);
    block->domain_number = domain;
    block->time_source = source;
    u8 mechanism = 0;
    PTP2_Api_T_getDelayMechanism(port, &mechanism);
    // The block counts differently from the stack: mechanism 1 becomes 0 and any other value
    // becomes 1.
    block->delay_mech = mechanism == 1 ? 0 : 1;
    i8 delayReq = 0;
    PTP2_Api_T_getLogMinDelayReqInterval(port, &delayReq);
    block->log_delay_req_intv = delayReq;
    block->utc_offset = clock.utc_offset;
    block->osc_dac_cal = 0;
    block->parent_clock_class = clockClass;
    block->parent_clock_accuracy = clockAccuracy;
}

// Loads the configuration, publishes it to shared memory and refreshes what is derived from it. It
// needs kvt_shm_init to have run, and it must come before the first use of the interface name.
// Settings inside the stack are left to the init parameter thread.
void reload_configuration()
{
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Reload Configuration files");
    kvt_cfg_load_all(DEV, nullptr);
    kvt_shm_publish_cfg();
    // On failure the name is already the plain one: VLAN ID 5000 logs the error and the daemon
    // goes on with "eth1".
    if (!ptp2_interface_name(spine.interface_name, sizeof spine.interface_name, key(KVT_N08_VLAN_ENABLED),
                             key(KVT_N09_VLAN_ID)))
        kvt_log(LOG_ERR, "Invalid VLAN ID %ld, using %s", key(KVT_N09_VLAN_ID), spine.interface_name);
    PTP2_ClockItf_T_setInterfaceName(spine.interface_name);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: found network: %s", spine.interface_name);
    PTP2_HQFilter_T_configure(key(KVT_G23_HQ_FILTER_ACTIVE) != 0, (i32)key(KVT_G25_HQ_FILTER_FREQ_MODE),
                              key(KVT_G26_PDSC_ACTIVE) != 0);
    spine.ptp_mode.store((i32)key(KVT_G00_PTP_MODE));
    spine.network_protocol.store(key(KVT_G05_NW_PROT) == PTP2_IEEE_802_3 ? PTP2_IEEE_802_3 : PTP2_UDP_IPV4);
}

void reload_config_and_parameters()
{
    reload_configuration();
    // While a pass of the init parameter thread is still under way, no second one is started.
    if (spine.parameters_applied.load())
        start_init_parameter_thread();
}

void start_init_parameter_thread()
{
    std::lock_guard<std::mutex> lock(spine.init_parameter_lock);
    // A running thread finishes on its own (it never waits for more than the
    // stack's start, and checks the stop flag there): join it rather than
    // cancel it in the middle of a call that may hold a lock.
    if (spine.init_parameter_started)
        pthread_join(spine.init_parameter_thread, nullptr);
    spine.init_parameter_started = false;
    if (kvt_create_thread(&spine.init_parameter_thread, "init parameter", initParameterThread, nullptr) != 0)
        exit(1);
    spine.init_parameter_started = true;
}

// Names the unicast master and asks it for announce, sync and delay response messages, 200 ms
// apart. A host name that is too long ends it early, with no master set and nothing requested.
void setup_unicast_slave()
{
    PTP2_Api_T_setPriority1(255);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set Priority1: %d", 255);
    PTP2_Api_T_setPriority2(255);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set Priority2: %d", 255);

    char text[KVT_CFG_VALUE_LEN];
    kvt_cfg_get_value(DEV, KVT_G17_UC_GM_CLOCK_ID, text, sizeof text);
    u8 identity[8] = {};
    int n = kvt_str_to_bytes(identity, 8, text);
    // Fewer than 8 bytes parsed makes the identity the all-FF wildcard. It is stored in the
    // configuration and parsed again, so the setting and the identity used agree and no half-read
    // bytes remain.
    if (n < 8) {
        printf("%s too short: set to wildcard\n", text);
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "GENERAL: clock_id len %i too short: set to wildcard", n);
        kvt_cfg_set_value(DEV, KVT_G17_UC_GM_CLOCK_ID, "FF:FF:FF:FF:FF:FF:FF:FF");
        kvt_cfg_get_value(DEV, KVT_G17_UC_GM_CLOCK_ID, text, sizeof text);
        kvt_str_to_bytes(identity, 8, text);
    }

    char host[KVT_CFG_VALUE_LEN];
    kvt_cfg_get_value(DEV, KVT_G18_UC_GM_HOST, host, sizeof host);
    size_t length = strnlen(host, sizeof host);
    if (length >= PTP2_PORT_ADDRESS_TEXT) {
        printf("%s not valid\n", host);
        return;
    }
    PTP2_PortAddress_T address{};
    address.network_protocol_ = PTP2_UDP_IPV4;
    address.address_length_ = (u16)length;
    // The address is carried as text with its length, so no terminator is copied.
    std::memcpy(address.address_, host, length);
    PTP2_Api_T_setUnicastMaster(1, identity, &address);
    char idText[32];
    kvt_bytes_to_hex_str(idText, sizeof idText, identity, 8, ':', nullptr);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set UnicastSlave Master Clock ID: %s, IP: %s", idText,
               host);

    const u32 duration = (u32)key(KVT_G16_UC_DURATION);
    const struct {
        u32 type;
        int label;
        const char *line;
    } requests[] = {
        {PTP2_MESSAGETYPE_ANNOUNCE, KVT_G14_ANN_INTV,
         "GENERAL: Set UnicastSlave Announce Messages: Type:%d Interval:%d  Duration:%d"},
        {PTP2_MESSAGETYPE_SYNC, KVT_G13_SYNC_INTV,
         "GENERAL: Set Unicast Slave Sync Messages: Type:%d Interval:%d  Duration:%d"},
        {PTP2_MESSAGETYPE_DELAY_RESP, KVT_G15_DELAY_REQ_INTV,
         "GENERAL: Set UnicastSlave DelayResponse Messages: Type:%d Interval:%d  Duration:%d"},
    };
    for (const auto &r : requests) {
        i8 interval = (i8)key(r.label);
        PTP2_Api_T_requestUnicastTransmission(1, r.type, interval, duration);
        if (PTP2_Debug_isEnabled(PTP2_DBG_INFO | PTP2_CAT_GENERAL)) {
            PTP2_Debug_setCategory(PTP2_DBG_INFO | PTP2_CAT_GENERAL);
            char line[PTP2_DEBUG_LINE_SIZE];
            // The format is picked from the table at run time, so the line is built here and
            // handed on as finished text.
            snprintf(line, sizeof line, r.line, (int)r.type, (int)interval, (int)duration);
            PTP2_Debug_syslog(line);
        }
        sleepMs(200);
    }
}

void setup_multicast_parameters() {}

// The record carries the running total (i32, wrapping) of every DAC step
// requested since the daemon started, not the last step: kvtctrl applies the
// difference to the total it took last, so that equal steps in a row and
// several steps within one of its seconds are all applied. A cleared record
// carries 0, and the total starts again from there.
void set_shm_dac_diff(i32 step, const char *)
{
    std::lock_guard<std::mutex> lock(spine.record_lock);
    kvt_ptp_state *record = kvt_shm_own_ptp_state();
    // Added as u32 because signed overflow is undefined. 2147483647 plus 1 becomes -2147483648,
    // and a reader that subtracts with wrapping still gets 1.
    record->dac_step = (i32)((u32)record->dac_step + (u32)step);
    kvt_shm_publish_ptp_state();
}

void ptp2_post_main_semaphore() { PTP2_Semaphore_T_post(&spine.main_semaphore); }

// Combines the system time, the awaited path delay and the slave-only setting. It queries the
// stack, so the lock order described in publishStatus binds its callers too.
u32 is_time_valid()
{
    u8 slaveOnly = 0;
    PTP2_Api_T_getSlaveOnly(&slaveOnly);
    return ptp2_time_valid(time(nullptr), ptp2_found_path_delay.load(), slaveOnly);
}

// Brings the daemon up step by step and then becomes the protocol thread. A missing MAC or IP
// address returns 1 before any thread or the stack exists; later failures end the process with
// exit.
int ptp2_daemon_main()
{
    atexit(onExit);
    kvt_install_signal_handlers();

    if (uname(&spine.kernel) != 0) {
        kvt_log(LOG_ERR, "Failed to read system info (kernel version, etc.)");
        std::memset(&spine.kernel, 0, sizeof spine.kernel);
        // "unknown" has no leading number, so support_usleep becomes 0 and the timer runs unpaced.
        snprintf(spine.kernel.release, sizeof spine.kernel.release, "unknown");
    }
    spine.support_usleep = ptp2_support_usleep(spine.kernel.release);
    kvt_log(LOG_INFO, "%s (%s) %s kernel:%s support_usleep:%d", "kvt_ptp2d", PTP2_BUILD_WORD, VERSION,
            spine.kernel.release, spine.support_usleep);

    // Shared memory first, as reload_configuration publishes into it; the DSCP and the address
    // queries below then need the loaded values.
    kvt_shm_init();
    kvt_register_thread("main");
    reload_configuration();
    spine.dscp = ptp2_dscp_from_config(key(KVT_N12_DSCP));
    PTP2_PortItf_T_setDscp(spine.dscp);

    int rc = kvt_netif_get_mac(spine.interface_name, spine.mac);
    if (rc < 0) {
        kvt_log(LOG_INFO, "Error: main failed to get valid MAC address from interface %s, rc: %i",
                spine.interface_name, rc);
        return 1;
    }
    spine.system_time_switch = (u8)kvt_sys_time_from_tsu_enabled();
    ptp2_found_path_delay.store(1);
    // An interface without an address answers the query with an error (the
    // text is then "0.0.0.0"): the daemon has nothing to bind to either way.
    int query = kvt_netif_get_ip4_addr_str(spine.interface_name, spine.ip_text, sizeof spine.ip_text);
    in_addr parsed{};
    if (query < 0 || inet_pton(AF_INET, spine.ip_text, &parsed) != 1 || parsed.s_addr == 0) {
        kvt_log(LOG_INFO, "Error: %s is no valid IP address, abort", spine.ip_text);
        return 1;
    }
    PTP2_ClockItf_T_setIpAddress(reinterpret_cast<const u8 *>(&parsed.s_addr)); // network order
    if (setpriority(PRIO_PROCESS, 0, -20) != 0) {
        kvt_log(LOG_INFO, "Error: Can't set priority, abort");
        exit(1);
    }

    PTP2_Semaphore_T_init(&spine.main_semaphore, 0, 1);
    if (!PTP2_Api_T_init(1))
        exit(1); // the clock interface has said why
    set_debug_level((i32)key(KVT_G30_DEBUG_MODE), 0);

    u8 domain = (u8)key(KVT_G04_DOMAIN_NUMBER);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set DomainNumber: %u", domain);
    PTP2_Api_T_setDomainNumber(domain);

    // Set before the threads start: the timer drops ticks until then, and the init parameter
    // thread would sleep 3 seconds before it looks again.
    PTP2_Api_T_setRunning(1);
    // The stored link flag is still 0, so this posts "link down" and changes
    // nothing; the port comes up on the first pass of "check state".
    PTP2_Api_T_setLinkState(1, 1);

    // Decided before the timer thread exists, since both loops read the flag without a lock. If
    // the pacer cannot be set up, the timer falls back to its 10 ms sleep.
    spine.paced = spine.support_usleep && PTP2_TickPacer_init();
    startThread(&spine.timer_thread, "timer", timerThread);
    startThread(&spine.check_state_thread, "check state", checkStateThread);
    startThread(&spine.update_status_thread, "update status", updateStatusThread);
    start_init_parameter_thread();
    usleep(100000);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: *** PTPv2 for KRVA up and running ***");

    while (!stopping()) {
        PTP2_Semaphore_T_wait(&spine.main_semaphore);
        PTP2_Api_T_processEvents();
        // Tells the pacer how far the stack has got and when its next timer is due, which it needs
        // to know how long the ticks may stay idle.
        if (spine.paced)
            PTP2_TickPacer_report(PTP2_QS_ticksServed(), PTP2_Api_T_ticksToExpiry());
    }
    shutDown();
    return 0;
}

