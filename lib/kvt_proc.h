#pragma once
// Process support: the stop flag and signal handlers, thread start-up,
// stopping program groups by name and remounting the flash file system.
#include <atomic>
#include <pthread.h>

#include "kvt_tgt.h"

// 0 until SIGTERM or SIGINT arrives; every main and worker loop ends when it
// is not 0. Written from the signal handler, so it is a lock-free atomic.
extern std::atomic<i32> kvt_stop_flag;
static_assert(std::atomic<i32>::is_always_lock_free, "the stop flag must be async-signal-safe");

// One handler for SIGTERM, SIGINT and SIGHUP (sigaction with SA_RESTART):
// TERM and INT set the stop flag to 1, HUP has no effect. → 0, or -1 when a
// handler cannot be installed.
int kvt_install_signal_handlers();

// An eventfd that becomes readable, and stays so, when SIGTERM or SIGINT
// arrives: a thread that waits on other descriptors adds it to its poll set
// to wake at once. -1 until kvt_install_signal_handlers has run.
int kvt_stop_fd();
// Clears a readable stop descriptor whose stop flag was reset since (tests
// reset it), so that it waits for the next stop signal again.
void kvt_stop_fd_rearm();

// Sleeps ms milliseconds, or less when the stop flag is set: a stop signal
// ends the sleep at once; a flag set by a store alone is seen within the
// sleep. → 1 when the stop flag is set, else 0.
int kvt_sleep_unless_stopped(unsigned ms);

// pthread_create with default attributes; a failure is logged at LOG_ERR as
// "Failed to create %s thread: %s". → pthread_create's result.
int kvt_create_thread(pthread_t *thread, const char *name, void *(*function)(void *), void *argument);

// Every thread calls it first with its name ("main", "timer", ...) → -1.
int kvt_register_thread(const char *name);

// The daemons' switch that lets them set the system time from the TSU clock.
int kvt_sys_time_from_tsu_enabled();

// Program groups of kvt_killall and kvt_kill_processes.
enum {
    KVT_KILL_PTP = 0x01, // kvt_ptp2d, ptp, tandor, kvt_ptp2d_unicast_slave, kvt_ptp2d_unicast_master
    KVT_KILL_CTRL = 0x02,   // kvtctrl
    KVT_KILL_VIGILD = 0x04, // vigild
    KVT_KILL_HTTPD = 0x08,  // httpd, httpsd
    KVT_KILL_UDHCPC = 0x10,
    KVT_KILL_SYSLOGD = 0x20,
    KVT_KILL_CROND = 0x40,
    KVT_KILL_SSHD = 0x80,
};

// "killall -<signal> <names of every group in mask> > /dev/null 2>&1" through
// kvt_system → its result.
int kvt_killall(int mask, int signal);

// TERM, 500 ms, the kill hook when set, then KILL.
void kvt_kill_processes(int mask);

// The kill hook (null by default; kvtctrl sets its control-state writer).
using kvt_kill_hook_fn = void (*)();
void kvt_set_kill_hook(kvt_kill_hook_fn hook);

int kvt_remount_flash_rw();
int kvt_remount_flash_ro();
