/*
 * Runs a loop that writes a heartbeat to shared memory and passes the watch record on kvtctrl to
 * the alive check, with a pause after each pass. The record carries the restart function as its
 * action, so a restart runs inside the loop and holds it up until its commands and pauses are
 * done. Sleeping goes through a replaceable function pointer, and the stop flag ends both the loop
 * and the default sleep.
 */
#include "vigild.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <syslog.h>

#include "kvt_log.h"
#include "kvt_proc.h"
#include "kvt_shm.h"
#include "kvt_system.h"

namespace {

void sleep_while_running(int seconds)
{
    timespec left = {seconds, 0};
    // nanosleep() stores the unslept time back in left, so a signal that does not set the stop
    // flag resumes the rest instead of starting over.
    while (kvt_stop_flag.load() == 0 && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

vigild_sleep_fn sleep_fn = sleep_while_running;

void pause_s(int seconds)
{
    if (kvt_stop_flag.load() == 0)
        sleep_fn(seconds);
}

// The name is pasted into a shell command inside double quotes, where a quote, $ or backtick would
// change the command; null and empty names fail too.
bool plain_name(const char *name)
{
    if (name == nullptr || *name == '\0')
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

kvt_alive_check vigild_ctrl_check = {"kvtctrl", kvt_shm_get_ctrl_state_idx, vigild_restart_ctrl, VIGILD_CTRL_LIMIT, 0, 0, 0};

vigild_sleep_fn vigild_set_sleep(vigild_sleep_fn fn)
{
    vigild_sleep_fn previous = sleep_fn;
    sleep_fn = fn != nullptr ? fn : sleep_while_running;
    return previous;
}

void vigild_restart_ctrl()
{
    kvt_log(LOG_INFO, "restart kvtctrl");
    kvt_kill_processes(KVT_KILL_CTRL);
    // Returns once the new kvtctrl has detached into the background.
    kvt_system("kvtctrl");
    pause_s(1);
    // vigild loads no configuration, so the slave test of the recovery has no
    // value to look at: the mailbox files are put back after every restart.
    kvt_system("cp /config/timescale.old /config/timescale; cp /config/refclock_state.old /config/refclock_state; "
               "tsu_set_time");
    pause_s(VIGILD_RESTART_PAUSE_S);
}

void vigild_exit_handler()
{
    kvt_log(LOG_WARNING, "Exiting");
}

int vigild_process_running(const char *name)
{
    if (!plain_name(name)) {
        kvt_log(LOG_WARNING, "Failed to check %s process status", name != nullptr ? name : "(null)");
        return 0;
    }
    char cmd[200];
    snprintf(cmd, sizeof cmd, "ps | grep \"%s\" | grep -v grep > /dev/null", name);
    int rc = kvt_system(cmd);
    // An exit status of 1 is grep's normal "not found"; 127 means that the shell could not run a
    // command.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) == 127) {
        kvt_log(LOG_WARNING, "Failed to check %s process status", name);
        return 0;
    }
    return WEXITSTATUS(rc) == 0 ? 1 : 0;
}

int vigild_poll()
{
    const u32 heartbeat = 0;
    kvt_shm_write_watchdog_info(&heartbeat);
    return kvt_check_alive(&vigild_ctrl_check);
}

int vigild_main()
{
    // Registered before kvt_shm_init(), so an exit on a failed attach is logged too.
    atexit(vigild_exit_handler);
    kvt_install_signal_handlers();
    syslog(LOG_INFO, "%s %s started", kvt_program_name, VIGILD_VERSION);
    kvt_shm_init();
    kvt_register_thread("main");
    while (kvt_stop_flag.load() == 0) {
        vigild_poll();
        pause_s(1);
    }
    return 0;
}
