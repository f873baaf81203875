// The PTP daemon's life cycle: the build that the configured role asks for is
// started by a "start ptpd" thread once the PTP interface has its link and an
// IPv4 address; a stop cancels a waiting start, resets the published state and
// stops every daemon build by name.
#include "kvtctrl.h"

#include "ctrl_tsu.h"

#include "kvt_fd.h"
#include "kvt_log.h"
#include "kvt_names.h"
#include "kvt_netif.h"
#include "kvt_proc.h"
#include "kvt_system.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// The starter thread. It is stopped only at cancel_starter, which it tests
// while it waits; once it has decided to start, nothing interrupts it until
// the daemon is recorded as started, so a stop never leaves a daemon behind
// that the state does not know of.
std::mutex starter_mutex;
pthread_t starter;
bool starter_exists = false; // a thread was created and not yet joined
std::atomic<bool> cancel_starter{false};

bool interface_ready(const char *name)
{
    u32 addr = 0;
    return kvt_netif_get_link_state(name) >= 1 && kvt_netif_get_ip4_addr(name, &addr) == 0 && addr != 0;
}

void write_dhcp_wait_info()
{
    char path[256];
    if (ctrl_path(path, sizeof path, "/tmp/ptp_info") < 0)
        return;
    kvt_unique_file f(fopen(path, "w"));
    if (!f)
        return;
    fputs("# PTPD will be started after IPv4 address received via DHCP\n", f.get());
    fputs("Current Port State: dhcp-wait\n", f.get());
    fputs("Filter State      : dhcp-wait\n", f.get());
}

// Sleeps one second in short slices → false when the start is to be given up.
bool wait_one_second()
{
    for (int i = 0; i < 10; ++i) {
        if (cancel_starter || kvt_stop_flag)
            return false;
        usleep(100000);
    }
    return !(cancel_starter || kvt_stop_flag);
}

void *start_ptpd_thread(void *)
{
    kvt_register_thread("start ptpd");
    const int configured = ctrl_cfg()->global.ptp_cfg_info.settings.ptp_role;
    kvt_log(LOG_INFO, "Checking port state...");
    bool first = true;
    while (!interface_ready(ctrl.ptp_if_name)) {
        if (first) {
            kvt_log(LOG_INFO, "Waiting for IPv4 address and link up before starting PTP daemon");
            write_dhcp_wait_info();
            first = false;
        }
        if (!wait_one_second())
            return nullptr;
    }

    const int role = ctrl_cfg()->global.ptp_cfg_info.settings.ptp_role;
    ctrl.ptpd_role = role;
    kvt_log(LOG_INFO, "Starting PTP daemon as %s (slave flag: %i)", kvt_ptp_role_name(role),
            ptpd_slave_flag(configured));
    ctrl_run_n(KVTCTRL_START_CMD_LEN, "%s & > /dev/null 2>&1", ptpd_program_for_role(role));
    ctrl.ptpd_state = PTPD_STATE_STARTED;
    return nullptr;
}

// → true when the thread was still waiting and has given the start up.
bool stop_starter()
{
    std::lock_guard lock(starter_mutex);
    if (!starter_exists)
        return false;
    cancel_starter = true;
    pthread_join(starter, nullptr);
    starter_exists = false;
    cancel_starter = false;
    return ctrl.ptpd_state == PTPD_STATE_PENDING;
}

} // namespace

const char *ptpd_program_for_role(int role)
{
    switch (role) {
    case 1:
        return KVTCTRL_PTPD_UC_SLAVE;
    case 3:
        return KVTCTRL_PTPD_UC_MASTER;
    default:
        return KVTCTRL_PTPD_MULTICAST;
    }
}

int ptpd_slave_flag(int role)
{
    return role < 2 || role == 4 ? 1 : 0;
}

void join_ptpd_starter()
{
    stop_starter();
}

void reset_ptp_state()
{
    memset(&ctrl.ptp_state, 0, sizeof ctrl.ptp_state);
    ctrl.ptp_state.valid = 1;
    forget_dac_total();
    *kvt_shm_own_ptp_state() = ctrl.ptp_state;
    kvt_shm_publish_ptp_state();
}

void stop_ptp_daemon()
{
    set_tsu_free_running();
    if (stop_starter())
        kvt_log(LOG_INFO, "PTP daemon start has been cancelled");
    ctrl.ptpd_state = PTPD_STATE_STOPPED;
    reset_ptp_state();
    kvt_kill_processes(KVT_KILL_PTP);
    char path[256];
    if (ctrl_path(path, sizeof path, "/tmp/ptp_info") >= 0)
        ctrl_run("echo \"Current Port State: stopped \" > %s", path);
    kvt_log(LOG_WARNING, "PTP daemon has been stopped.");
}

void start_ptp_daemon()
{
    if (ctrl.ptpd_state > PTPD_STATE_STOPPED)
        return;
    // A thread that has started its daemon has ended; collect it first.
    stop_starter();
    std::lock_guard lock(starter_mutex);
    ctrl.ptpd_state = PTPD_STATE_PENDING;
    forget_dac_total();
    starter_exists = kvt_create_thread(&starter, "start ptpd", start_ptpd_thread, nullptr) == 0;
    if (!starter_exists)
        ctrl.ptpd_state = PTPD_STATE_STOPPED;
}

void restart_ptp_daemon()
{
    stop_ptp_daemon();
    start_ptp_daemon();
}
