/*
 * Decides when the timer thread has to deliver ticks, so that it can sleep through those on which
 * nothing is due. Time is divided into a grid of ticks counted from init. PTP2_TickPacer_wait
 * sleeps until the next useful grid tick and returns all ticks elapsed since the last delivery, so
 * none are lost. Queued events and the main thread's reports wake it early through an eventfd.
 */
#include "ptp2_tick_pacer.h"

#include "kvt_fd.h"
#include "kvt_proc.h"
#include "ptp2_time.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

constexpr u64 TICK_NS = (u64)PTP2_TIMER_RESOLUTION_MS * 1000000u;

u64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (u64)now.tv_sec * 1000000000u + (u64)now.tv_nsec;
}

struct Pacer {
    kvt_unique_fd wake; // written when the timer thread must look again
    u64 origin_ns = 0;
    std::atomic<bool> event_pending{false};
    // Timer thread only.
    u64 last_grid = 0;
    u64 event_grid = PTP2_PACE_NEVER;
    // Under the lock: the main thread's last report and the posted count.
    std::mutex lock;
    u64 posted = 0;
    u64 served = 0;
    u32 to_expiry = 1;
    bool awaiting_report = false;
};

Pacer pacer;

void kick()
{
    const u64 one = 1;
    if (write(pacer.wake.get(), &one, sizeof one) < 0) {
        // The counter is already set: the timer thread looks again anyway.
    }
}

// Sleeps until grid tick g, a kick or a stop signal.
void sleepUntil(u64 g)
{
    const u64 deadline = pacer.origin_ns + g * TICK_NS;
    const u64 now = monotonicNs();
    if (deadline <= now)
        return;
    const u64 left = deadline - now;
    timespec timeout = {(time_t)(left / 1000000000u), (long)(left % 1000000000u)};
    pollfd fds[2] = {{pacer.wake.get(), POLLIN, 0}, {kvt_stop_fd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    if (ppoll(fds, count, &timeout, nullptr) <= 0)
        return;
    // The counter must be read back to zero, or each later ppoll would return at once.
    if (fds[0].revents & POLLIN) {
        u64 value = 0;
        if (read(pacer.wake.get(), &value, sizeof value) < 0) {
            // Another read took it: nothing to clear.
        }
    }
    // The stop descriptor fired without a stop being requested; it is rearmed so that it does not
    // keep waking the thread.
    if (count == 2 && (fds[1].revents & POLLIN) && !kvt_stop_flag.load())
        kvt_stop_fd_rearm();
}

} // namespace

// While posted ticks are unserved, to_expiry is out of date and the very next tick is chosen.
// Otherwise the nearer of timer expiry and event wins: with last_grid 100, to_expiry 8 and an
// event seen at tick 103, the result is 104 and wait returns 4 ticks.
u64 PTP2_Pace_nextTick(const PTP2_PaceView_T *view)
{
    u64 next = view->event_grid;
    if (view->served != view->posted)
        return std::min(next, view->last_grid + 1);
    if (view->to_expiry != PTP2_TIMER_NEVER)
        next = std::min(next, view->last_grid + std::max<u32>(view->to_expiry, 1));
    return next;
}

int PTP2_TickPacer_init()
{
    pacer.wake = kvt_unique_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    pacer.origin_ns = monotonicNs();
    pacer.event_pending.store(false);
    pacer.last_grid = 0;
    pacer.event_grid = PTP2_PACE_NEVER;
    std::lock_guard<std::mutex> guard(pacer.lock);
    pacer.posted = 0;
    pacer.served = 0;
    pacer.to_expiry = 1;
    pacer.awaiting_report = false;
    return pacer.wake.valid() ? 1 : 0;
}

void PTP2_TickPacer_exit() { pacer.wake.reset(); }

void PTP2_TickPacer_eventQueued()
{
    // Only the first event since the timer thread last looked needs to wake it.
    if (pacer.wake.valid() && !pacer.event_pending.exchange(true))
        kick();
}

void PTP2_TickPacer_report(u64 served, u32 toExpiry)
{
    bool awaited = false;
    {
        std::lock_guard<std::mutex> guard(pacer.lock);
        pacer.served = served;
        pacer.to_expiry = toExpiry;
        awaited = pacer.awaiting_report;
        pacer.awaiting_report = false;
    }
    // Kicks only if the timer thread found ticks unserved when it last looked.
    if (awaited && pacer.wake.valid())
        kick();
}

u64 PTP2_TickPacer_wait()
{
    while (!kvt_stop_flag.load()) {
        const u64 g = (monotonicNs() - pacer.origin_ns) / TICK_NS;
        // The flag is cleared before sleeping, so an event queued after this point kicks again and
        // is not missed.
        if (pacer.event_pending.exchange(false))
            pacer.event_grid = std::min(pacer.event_grid, g + 1);
        PTP2_PaceView_T view{pacer.last_grid, 0, 0, 0, pacer.event_grid};
        {
            std::lock_guard<std::mutex> guard(pacer.lock);
            view.posted = pacer.posted;
            view.served = pacer.served;
            view.to_expiry = pacer.to_expiry;
            pacer.awaiting_report = view.served != view.posted;
        }
        const u64 next = PTP2_Pace_nextTick(&view);
        if (g >= next && g > pacer.last_grid) {
            const u64 ticks = g - pacer.last_grid;
            pacer.last_grid = g;
            pacer.event_grid = PTP2_PACE_NEVER;
            return ticks;
        }
        sleepUntil(std::min(std::max(next, pacer.last_grid + 1), g + PTP2_PACE_MAX_SLEEP_TICKS));
    }
    return 0;
}

void PTP2_TickPacer_posted(u64 ticks)
{
    std::lock_guard<std::mutex> guard(pacer.lock);
    // Must follow each wait that returned ticks; until then the counts still match and the old
    // to_expiry would be used.
    pacer.posted += ticks;
}
