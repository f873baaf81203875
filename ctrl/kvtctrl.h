#pragma once
// kvtctrl, the module's control daemon: its process-wide state and the
// functions of its frame (start-up, main loop, exit), of the network set-up
// and of the PTP daemon's life cycle. The host link and the TSU steering use
// the same state.
#include <atomic>
#include <cstddef>
#include <pthread.h>
#include <sys/utsname.h>

#include "kvt_alive.h"
#include "kvt_cfg.h"
#include "kvt_host_blocks.h"
#include "kvt_shm.h"
#include "kvt_tgt.h"

#define KVTCTRL_VERSION "v1.13"

enum {
    KVTCTRL_CMD_LEN = 200,       // every command line
    KVTCTRL_START_CMD_LEN = 700, // the PTP daemon's start line
    KVTCTRL_WATCH_LIMIT = 10,    // checks without a heartbeat before a restart
    KVTCTRL_PING_TIMEOUT_MS = 500,
    KVTCTRL_EXIT_JOIN_MS = 2000, // how long the exit waits for the worker threads
};

// Daemon state of the PTP daemon's life cycle.
enum {
    PTPD_STATE_NONE = 0,    // before the first stop
    PTPD_STATE_STOPPED = 1,
    PTPD_STATE_PENDING = 2, // the "start ptpd" thread waits for the network
    PTPD_STATE_STARTED = 3,
};

// The network interface of the module and the program names of its daemons.
#define KVTCTRL_LAN_IF "eth1"
#define KVTCTRL_PTPD_MULTICAST "kvt_ptp2d"
#define KVTCTRL_PTPD_UC_SLAVE "kvt_ptp2d_unicast_slave"
#define KVTCTRL_PTPD_UC_MASTER "kvt_ptp2d_unicast_master"

struct kvtctrl_state {
    // Options.
    i32 opt_debug;
    i32 opt_help;
    i32 opt_exit;

    // write_ctrl_state once the shared memory is attached.
    void (*tick_hook)();

    // Set by the host link, consumed by the main loop.
    std::atomic<i32> network_changed;
    std::atomic<i32> ptp_changed;

    // Set by the network set-up.
    std::atomic<i32> dhcp_client_running;
    std::atomic<i32> vlan_up;
    std::atomic<i32> gateway_ping;
    u16 vlan_cfg_in_use;
    // "eth1" or "eth1.<id>"; empty until the first set-up. Written only while
    // no "start ptpd" thread runs.
    char ptp_if_name[16];

    std::atomic<i32> ptpd_state;
    std::atomic<i32> ptpd_role;

    int tsudev_fd; // -1 until opened

    LAN_IF_INFO lan_if_info;
    struct utsname sysinfo;
    char kernel_build_date[9];

    kvt_ptp_state ptp_state;      // the daemon's record of this second
    kvt_ptp_state prev_ptp_state; // the one of the second before
    kvt_ctrl_state ctrl_state;    // published as the heartbeat

    kvt_alive_check vigild_check;
    kvt_alive_check ptpd_check;
};

extern kvtctrl_state ctrl;

// The configuration slot of device 0.
kvt_cfg_slot *ctrl_cfg();

// ---- Files -------------------------------------------------------------------
// Every file kvtctrl reads or writes by an absolute path is taken below this
// root ("" on the board; tests point it at a directory of their own).
void kvtctrl_set_root(const char *dir);
// root + path → characters written, -1 when it does not fit.
int ctrl_path(char *dst, size_t size, const char *path);

// ---- Commands ----------------------------------------------------------------
// Formats the command line into a buffer of size bytes and runs it through
// kvt_system → its result; a line that does not fit is not run (logged, -1).
int ctrl_run_n(size_t size, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define ctrl_run(...) ctrl_run_n(KVTCTRL_CMD_LEN, __VA_ARGS__)

// text as one shell word in single quotes (a quote becomes '\'') → characters
// written, -1 when it does not fit into size (dst is then empty).
int shell_quote(char *dst, size_t size, const char *text);

// ---- Frame (start-up, main loop, exit) ------------------------------------------
// Parses the command line into the option flags; prints the version, the
// unhandled and the non-option texts.
void check_options(int argc, char **argv);
void print_usage(const char *name);

int kvtctrl_main(int argc, char **argv);
void load_configuration();
// One pass of the main loop without its sleep.
void main_loop_pass();
void kvtctrl_exit_handler();

void wait_seconds_with_tick(int n);
void write_ctrl_state();
void start_vigild();
int program_is_running(const char *name);
void read_system_info();
// → 1 a valid date stored in ctrl.kernel_build_date, 0 none (the text empty).
int check_kernel_build_date(const char *version);
int month_from_name(const char *name);
int check_igmp_support();
void write_proc_sys(const char *name, const char *value);
void log_errno(const char *text);

// The sleep of wait_seconds_with_tick and of the main loop; tests replace it.
using ctrl_sleep_fn = void (*)(unsigned seconds);
ctrl_sleep_fn ctrl_set_sleep(ctrl_sleep_fn fn);
void ctrl_sleep(unsigned seconds);

// The watch records, set up with their counters and restart actions.
void init_watch_records();

// ---- Network ----------------------------------------------------------------------
void setup_network();
void shutdown_network(int release);
void load_kernel_modules(int vlan);
void unload_net_modules();
int write_etc_hosts(const kvt_network_cfg &net);
int write_resolv_conf(const kvt_network_cfg &net);

void stop_services(int release);
void start_network();
void start_services();
void restart_all(int release);
void start_sshd();
void stop_sshd_if_disabled();

// ---- PTP daemon life cycle ------------------------------------------------------------
void stop_ptp_daemon();
void start_ptp_daemon();
void restart_ptp_daemon();
void reset_ptp_state();
// Program of a role: 1 unicast slave, 3 unicast master, every other the multicast build.
const char *ptpd_program_for_role(int role);
// 1 when the role counts as a slave (below 2, or 4).
int ptpd_slave_flag(int role);
// Waits for a "start ptpd" thread that ended by itself (tests, exit).
void join_ptpd_starter();

// ---- Gateway ping -------------------------------------------------------------------
void check_gateway_reachable();
int ping_host(const char *address, int timeout_ms);
u16 icmp_checksum(const void *data, size_t len);
// Builds the 64-byte echo request with identifier id.
void ping_build_request(u8 *packet, size_t len, u16 id);
// 1 when the datagram (IP header first) is an echo reply with identifier id.
int ping_check_reply(const u8 *datagram, size_t len, u16 id);
enum { PING_PACKET_LEN = 64 };
