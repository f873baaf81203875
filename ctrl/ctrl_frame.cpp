// kvtctrl's frame: command line, the fixed start-up order, the one-second main
// loop with the heartbeat checks of vigild and the PTP daemon, and the exit.
#include "kvtctrl.h"

#include "ctrl_host.h"
#include "ctrl_tsu.h"
#include "tsu_config.h"
#include "tsu_usb.h"

#include "kvt_conv.h"
#include "kvt_fd.h"
#include "kvt_log.h"
#include "kvt_proc.h"
#include "kvt_system.h"
#include "kvt_tz.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Brings the daemon up in a fixed order, runs it once a second and takes it down. kvtctrl_main
// starts the system daemons, reads the options, sets up the host and shared memory, detaches,
// loads the configuration and only then starts two worker threads. Each pass of main_loop_pass
// acts on change flags, checks the heartbeats and publishes the state held in this global. When
// the stop flag ends the loop, or exit() is called, the exit handler waits for the workers before
// clearing the host status. The small helpers build paths and command lines that are refused
// rather than cut.
kvtctrl_state ctrl = {};

namespace {

const char dashes[] = "--------------------------------------";
const char min_kernel_build_date[] = "20101021";
const char running_file[] = "/var/tmp/stelmo_program_is_running";

std::string file_root;

void real_sleep(unsigned seconds)
{
    // A signal cuts the sleep short, so the stop flag is seen at once.
    sleep(seconds);
}

// Replaceable through ctrl_set_sleep; atomic, so that it can be swapped while another thread is
// about to sleep.
std::atomic<ctrl_sleep_fn> sleep_fn{real_sleep};

pthread_t pci_thread;
pthread_t irig_thread;
// A pthread_t has no invalid value, so these flags tell whether a thread was created and still has
// to be joined.
bool pci_thread_running = false;
bool irig_thread_running = false;

// Joins a worker within the time left until deadline → 1 joined.
int join_until(pthread_t thread, const timespec &deadline)
{
    return pthread_timedjoin_np(thread, nullptr, &deadline) == 0;
}

} // namespace

kvt_cfg_slot *ctrl_cfg()
{
    return kvt_cfg_get_slot(0);
}

// Puts dir in front of every path built by ctrl_path; null or an empty string gives the real
// paths. No lock guards file_root, so set it while no other thread builds paths.
void kvtctrl_set_root(const char *dir)
{
    file_root = dir != nullptr ? dir : "";
}

// Returns the length, or -1 with an empty dst when the result does not fit. With the root
// "/tmp/x", "/proc/net/igmp" becomes "/tmp/x/proc/net/igmp", 20 characters, which needs a size of
// at least 21.
int ctrl_path(char *dst, size_t size, const char *path)
{
    int n = snprintf(dst, size, "%s%s", file_root.c_str(), path);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0)
            dst[0] = '\0';
        return -1;
    }
    return n;
}

int ctrl_run_n(size_t size, const char *format, ...)
{
    char cmd[KVTCTRL_START_CMD_LEN];
    // A caller may ask for a tighter limit than the buffer, but not a wider one. A size of 100
    // admits commands of up to 99 characters.
    if (size > sizeof cmd)
        size = sizeof cmd;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(cmd, size, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        // A cut command line could lose its quote or its trailing '&'.
        kvt_log(LOG_ERR, "Command line longer than %i characters, not run: %.60s ...", static_cast<int>(size) - 1,
                cmd);
        return -1;
    }
    return kvt_system(cmd);
}

// Makes text a single shell word. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again. For it's this gives 2 + 3 + 4 =
// 9 characters, so size must be at least 10 to hold the terminator.
int shell_quote(char *dst, size_t size, const char *text)
{
    size_t needed = 2; // the two quotes
    for (const char *p = text; *p; ++p)
        needed += *p == '\'' ? 4 : 1;
    // Measured before anything is written, so dst holds either the complete quoted word or an
    // empty string, never an open quote.
    if (needed >= size) {
        if (size > 0)
            dst[0] = '\0';
        return -1;
    }
    kvt_text_buf out(dst, size);
    out.add_char('\'');
    for (const char *p = text; *p; ++p) {
        if (*p == '\'')
            out.add("'\\''");
        else
            out.add_char(*p);
    }
    out.add_char('\'');
    return out.result();
}

// ---- Sleeps and the heartbeat ------------------------------------------------------

ctrl_sleep_fn ctrl_set_sleep(ctrl_sleep_fn fn)
{
    // Returns the previous function so that the caller can put it back; null restores the real
    // sleep.
    return sleep_fn.exchange(fn != nullptr ? fn : real_sleep);
}

void ctrl_sleep(unsigned seconds)
{
    sleep_fn.load()(seconds);
}

// Splits a long wait into seconds and runs the hook before each one, so that the published state
// does not go stale meanwhile. A count of 3 gives three hook calls and three sleeps; zero or less
// returns at once.
void wait_seconds_with_tick(int n)
{
    for (int i = 0; i < n; ++i) {
        if (ctrl.tick_hook != nullptr)
            ctrl.tick_hook();
        ctrl_sleep(1);
    }
}

void write_ctrl_state()
{
    kvt_shm_write_ctrl_state(&ctrl.ctrl_state);
}

void start_vigild()
{
    // An old instance is ended first, so a restart after a lost heartbeat does not leave two
    // running.
    kvt_kill_processes(KVT_KILL_VIGILD);
    kvt_system("vigild &");
}

int program_is_running(const char *name)
{
    char path[256];
    if (ctrl_path(path, sizeof path, running_file) < 0)
        return 0;
    if (ctrl_run("pidof %s > %s", name, path) < 0)
        return 0;
    kvt_unique_file f(fopen(path, "r"));
    if (!f)
        return 0;
    char line[200];
    // pidof prints nothing when there is no such process; the file is then empty and the answer is
    // 0.
    if (!fgets(line, sizeof line, f.get()))
        return 0;
    return atol(line) > 0 ? 1 : 0;
}

// Ties each watched program to its heartbeat reader and its restart function. Must run before
// main_loop_pass hands the records to kvt_check_alive.
void init_watch_records()
{
    ctrl.vigild_check = {"vigild", kvt_shm_get_watchdog_info_idx, start_vigild, KVTCTRL_WATCH_LIMIT, 0, 0, 0};
    ctrl.ptpd_check = {"kvt_ptp2d", kvt_shm_get_ptp_state_idx, restart_ptp_daemon, KVTCTRL_WATCH_LIMIT, 0, 0, 0};
}

// ---- System information ---------------------------------------------------------------

int month_from_name(const char *name)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (strcmp(name, months[i]) == 0)
            return i + 1;
    return -1;
}

// Picks the date out of a uname version text. In "#1 PREEMPT Mon Dec 6 11:22:33 CET 2010" the
// first two words are skipped, Mon is no month, Dec gives 12, 6 is the day (token 0), the time and
// zone are tokens 1 and 2, and 2010 is token 3. The result is "20101206". Returns 1 for any
// readable date, even one that is too old, and 0 otherwise.
int check_kernel_build_date(const char *version)
{
    ctrl.kernel_build_date[0] = '\0';
    // strtok_r writes into its input, so it works on a copy.
    std::string copy(version != nullptr ? version : "");
    int month = -1, day = 0, year = 0;
    int after_day = -1; // tokens seen since the day; the day itself counts as the first
    char *save = nullptr;
    for (char *tok = strtok_r(copy.data(), " ", &save); tok; tok = strtok_r(nullptr, " ", &save)) {
        if (tok[0] == '#' || strstr(tok, "PREEMPT") != nullptr)
            continue;
        if (month < 0) {
            month = month_from_name(tok);
            continue;
        }
        ++after_day;
        if (after_day == 0)
            day = atoi(tok);
        else if (after_day == 3) {
            year = atoi(tok);
            break;
        }
    }
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > 31) {
        kvt_log(LOG_WARNING, "Failed to determine kernel build date from %s", version != nullptr ? version : "");
        return 0;
    }
    snprintf(ctrl.kernel_build_date, sizeof ctrl.kernel_build_date, "%04i%02i%02i", year % 10000, month, day);
    // Both dates are eight digits with the year first, so text order is date order.
    if (strcmp(ctrl.kernel_build_date, min_kernel_build_date) < 0)
        kvt_log(LOG_WARNING, "*** Kernel build date %s is older than min. required build date %s, please update!",
                ctrl.kernel_build_date, min_kernel_build_date);
    else
        kvt_log(LOG_INFO, "Kernel build date: %s is OK", ctrl.kernel_build_date);
    return 1;
}

void read_system_info()
{
    if (uname(&ctrl.sysinfo) != 0) {
        kvt_log(LOG_ERR, "Failed to read system info (kernel version, etc.)\n");
        memset(&ctrl.sysinfo, 0, sizeof ctrl.sysinfo);
        return;
    }
    check_kernel_build_date(ctrl.sysinfo.version);
}

// Returns 1 when the file opens, 0 when it does not exist, and -1 when the open failed for another
// reason and nothing can be concluded.
int check_igmp_support()
{
    char path[256];
    ctrl_path(path, sizeof path, "/proc/net/igmp");
    kvt_unique_file f(fopen(path, "r"));
    if (f)
        return 1;
    if (errno == ENOENT) {
        kvt_log(LOG_WARNING, "*** WARNING: IGMP/multicast not supported by the kernel");
        return 0;
    }
    int err = errno;
    kvt_log(LOG_DEBUG, "Failed to open %s: %s (%i)", path, strerror(err), err);
    return -1;
}

void write_proc_sys(const char *name, const char *value)
{
    static const char prefix[] = "System control: ";
    char sub[200];
    snprintf(sub, sizeof sub, "/proc/sys/%s", name);
    char path[256];
    ctrl_path(path, sizeof path, sub);
    kvt_unique_file f(fopen(path, "w"));
    if (!f) {
        kvt_log(LOG_ERR, "%sfailed to open proc file %s for writing: %s", prefix, path, strerror(errno));
        return;
    }
    // One more than the text for the newline: "0" must report 2 characters.
    int len = static_cast<int>(strlen(value)) + 1;
    int n = fprintf(f.get(), "%s\n", value);
    // fprintf only fills the buffer. The flush performs the write, so a value the kernel rejects
    // shows up here.
    if (fflush(f.get()) != 0)
        n = -1;
    if (n < len) {
        if (n < 0)
            kvt_log(LOG_ERR, "%sfailed to write %s (%i chars) to %s: %s", prefix, value, len, path, strerror(errno));
        else
            kvt_log(LOG_ERR, "%scould only write %i of %i chars to %s", prefix, n, len, path);
    }
}

// Call it directly after the failure, before another call can change errno.
void log_errno(const char *text)
{
    char line[200];
    snprintf(line, sizeof line, "%s: %s", text, strerror(errno));
    syslog(LOG_ERR, "%s", line);
}

// ---- Command line ------------------------------------------------------------------------

void print_usage(const char *name)
{
    printf("%s daemon with options: --debug  --help  --version  --exit\n", name);
}

void check_options(int argc, char **argv)
{
    static const option long_options[] = {
        {"debug", no_argument, nullptr, 'd'},
        {"help", no_argument, &ctrl.opt_help, 1},
        {"version", no_argument, nullptr, 'v'},
        {"exit", no_argument, &ctrl.opt_exit, 1},
        {"mac", required_argument, nullptr, 'm'},
        {nullptr, 0, nullptr, 0},
    };
    // Zero rather than 1 makes glibc reinitialise its scanner completely.
    optind = 0; // a full re-scan on every call
    for (;;) {
        int c = getopt_long(argc, argv, "dvm", long_options, nullptr);
        if (c == -1)
            break;
        switch (c) {
        // Long options that store through a flag pointer, here --help and --exit, arrive as 0 with
        // their value already set.
        case 0:
            break;
        case 'd':
            ctrl.opt_debug = 1;
            break;
        case 'v':
            printf("%s %s\n", kvt_program_name, KVTCTRL_VERSION);
            break;
        // An unknown option is treated as a request for help, so kvtctrl_main prints the usage and
        // returns 1.
        case '?':
            ctrl.opt_help = 1;
            break;
        default:
            printf("?? getopt returned character code 0%o ??\n", static_cast<unsigned>(c));
            break;
        }
    }
    if (optind < argc) {
        printf("non-option parameter found: ");
        while (optind < argc)
            printf("%s ", argv[optind++]);
        printf("\n");
    }
    fflush(stdout);
}

// ---- Start-up and main loop -----------------------------------------------------------------

static void start_crond()
{
    char path[256];
    ctrl_path(path, sizeof path, "/var/spool/cron/crontabs/");
    struct stat st;
    // Without a crontabs directory, crond is told to read its tables from /etc.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        kvt_system("crond");
    else
        kvt_system("crond -c /etc");
}

void load_configuration()
{
    kvt_log(LOG_INFO, "Loading configuration for device #0");
    kvt_cfg_load_all(0, nullptr);
    ctrl.ptpd_role = ctrl_cfg()->global.ptp_cfg_info.settings.ptp_role;

    stop_services(0);
    start_network();

    setup_lan_if_info(&ctrl.lan_if_info, KVTCTRL_LAN_IF);
    tsu_init();

    if (!open_tsudev()) // logs and exits with code 1
        exit(1);
    set_ucap_inversion();
    check_pulse_shift_supp();
    set_pps_cap_src();

    init_host_data_blocks(ctrl_cfg());

    if (ctrl.ptpd_state != PTPD_STATE_STARTED)
        start_services();
}

void main_loop_pass()
{
    // Reading and clearing in one step keeps a change that arrives during the restart: it sets the
    // flag again and is handled in the next pass.
    if (ctrl.network_changed.exchange(0)) {
        // The DHCP lease is given up only when a client is running and the new configuration no
        // longer uses DHCP.
        int release = ctrl.dhcp_client_running && (ctrl_cfg()->network.ip4_settings.flags & IP4_MSK_DHCP) == 0;
        restart_all(release);
        // Drops a PTP change that is already pending, so the next pass does not restart the PTP
        // daemon again for it.
        ctrl.ptp_changed = 0;
    } else if (ctrl.ptp_changed.exchange(0)) {
        restart_ptp_daemon();
    }

    kvt_check_alive(&ctrl.vigild_check);

    // A daemon that was not started has no heartbeat to check and would otherwise be taken for a
    // hung one.
    if (ctrl.ptpd_state == PTPD_STATE_STARTED) {
        kvt_check_alive(&ctrl.ptpd_check);
        kvt_shm_read_ptp_state(&ctrl.ptp_state);
        process_ptp_state();
    }

    write_ctrl_state();
}

void kvtctrl_exit_handler()
{
    // The workers leave their loops at the flag; wait for them a bounded time
    // so the host's status is not cleared under a running host thread.
    kvt_stop_flag = 1;
    // pthread_timedjoin_np expects an absolute CLOCK_REALTIME time. Both joins share this
    // deadline, so two slow threads do not double the wait.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += KVTCTRL_EXIT_JOIN_MS / 1000;
    deadline.tv_nsec += (KVTCTRL_EXIT_JOIN_MS % 1000) * 1000000L;
    // Nanoseconds must stay below one second: 0.7 s plus 0.5 s gives 1200000000, which becomes one
    // more second and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // exit() may be called from a worker itself, and a thread cannot join itself. A thread that
    // misses the deadline keeps its flag set.
    if (pci_thread_running && !pthread_equal(pci_thread, pthread_self()))
        pci_thread_running = !join_until(pci_thread, deadline);
    if (irig_thread_running && !pthread_equal(irig_thread, pthread_self()))
        irig_thread_running = !join_until(irig_thread, deadline);
    join_ptpd_starter();

    deinit_host_status();
    kvt_log(LOG_INFO, "%s", dashes);
    kvt_log(LOG_WARNING, "Exiting");
    kvt_log(LOG_INFO, "%s", dashes);
}

int kvtctrl_main(int argc, char **argv)
{
    // The zeroed state would otherwise read as descriptor 0, which is a valid one.
    ctrl.tsudev_fd = -1;
    kvt_cfg_set_keep_text(0);

    kvt_kill_processes(KVT_KILL_SYSLOGD | KVT_KILL_CROND);
    kvt_system("syslogd -s 200");
    start_crond();

    kvt_log(LOG_INFO, "%s", dashes);
    kvt_log(LOG_INFO, " %s %s%s", kvt_program_name, KVTCTRL_VERSION, "");
    kvt_log(LOG_INFO, "%s", dashes);

    check_options(argc, argv);
    if (ctrl.opt_help) {
        print_usage(kvt_program_name);
        fflush(stdout);
        return 1;
    }

    init_host_settings();
    if (ctrl.opt_exit) {
        kvt_log(LOG_INFO, "Called to init PCI settings only, now exiting.");
        return 0;
    }

    // Registered after the --help and --exit returns, so those runs skip the shutdown steps.
    atexit(kvtctrl_exit_handler);
    kvt_install_signal_handlers();
    kvt_shm_init();
    init_watch_records();
    ctrl.tick_hook = write_ctrl_state;
    kvt_set_kill_hook(write_ctrl_state);

    if (program_is_running("vigild") == 0)
        start_vigild();

    const char *mode;
    if (!ctrl.opt_debug) {
        // daemon() redirects stdout to /dev/null, so text still buffered would be lost.
        fflush(stdout);
        mode = daemon(0, 0) == 0 ? "became daemon" : "failed to become daemon";
    } else {
        mode = "runs in foreground";
    }

    kvt_register_thread("main");
    kvt_log(LOG_INFO, "%s %s on port %s with http:%d copy:%d display:%d", kvt_program_name, mode, ctrl.ptp_if_name,
            0, 0, 0);

    read_system_info();
    load_configuration();
    check_igmp_support();

    write_proc_sys("net/ipv4/conf/all/rp_filter", "0");
    // Together with the next setting, a kernel oops becomes a panic and the machine reboots after
    // one second.
    write_proc_sys("kernel/panic", "1");
    write_proc_sys("kernel/panic_on_oops", "1");

    // The mask keeps the low 16 bits, so the stored and logged value lies between 0 and 65535.
    long dac = tsu_read_osc_dac() & 0xFFFF;
    ctrl.ctrl_state.osc_dac = static_cast<u32>(dac);
    kvt_log(LOG_INFO, "Initial osc DAC cal from TSU: %li (0x%04lX)", dac, dac);

    kvt_tz_text_to_cfg(&ctrl.ctrl_state.tzdl, tsu_cfg.tzdl_text);
    set_tsu_outputs();

    tsu_gateway_check = check_gateway_reachable;
    // Created only after daemon(), because a fork carries over just the calling thread. A failed
    // creation leaves its flag false, and the exit handler then skips the join.
    pci_thread_running = kvt_create_thread(&pci_thread, "PCI updater", pci_updater_thread, nullptr) == 0;
    irig_thread_running = kvt_create_thread(&irig_thread, "set IRIG time", tsu_irig_time_thread, nullptr) == 0;

    while (!kvt_stop_flag) {
        main_loop_pass();
        ctrl_sleep(1);
    }
    return 0;
}
