#pragma once
// The timer thread's pace on the 10-ms tick grid.
//
// The protocol timers count 10-ms ticks, but nearly every tick only counts
// down. Waking the timer thread and the main thread a hundred times a second
// for that costs more CPU than all the protocol work, so the pacer lets the
// timer thread sleep through such ticks and post them, coalesced, together
// with the first tick that has work: the tick on which a timer expires, or the
// tick after an event was queued (frames and setters are served at the next
// tick, as before). The main thread sees the same ticks in the same order
// relative to its events; only the idle wake-ups go.
//
// Grid index g is the tick at origin + g * 10 ms (CLOCK_MONOTONIC, from the
// pacer's start); the count of ticks posted is what the timer thread pushed
// into the queue, the count served what the main thread popped.
#include "kvt_tgt.h"

#define PTP2_PACE_NEVER 0xFFFFFFFFFFFFFFFFull
// The longest sleep in ticks: a stop flag set without a signal is still seen
// within a second.
#define PTP2_PACE_MAX_SLEEP_TICKS 100u

// What the timer thread knows when it chooses its next tick.
struct PTP2_PaceView_T {
    u64 last_grid;  // grid index of the last tick posted (or dropped)
    u64 posted;     // ticks pushed into the queue so far
    u64 served;     // ticks the main thread had served at its last report
    u32 to_expiry;  // ticks to the first expiry at that report; PTP2_TIMER_NEVER: none
    u64 event_grid; // the tick by which a queued event must be served; PTP2_PACE_NEVER: none
};

// The grid index of the next tick the timer thread must post (PTP2_PACE_NEVER
// when nothing is due). While the main thread has not yet reported on every
// posted tick, the next grid tick is due, as when every tick was posted.
u64 PTP2_Pace_nextTick(const PTP2_PaceView_T *view);

// Starts the pacer's grid at the present time; 0 when its wake-up descriptor
// cannot be made (the timer thread then posts every tick).
int PTP2_TickPacer_init();
void PTP2_TickPacer_exit();

// Any thread: an event other than a tick was queued.
void PTP2_TickPacer_eventQueued();

// The main thread after each pass: the ticks the queue has handed out so far
// and the ticks to the stack's first expiry.
void PTP2_TickPacer_report(u64 served, u32 toExpiry);

// The timer thread: sleeps until the next tick that has work, or the stop
// flag. → the ticks since the last call (at least 1), or 0 when stopping.
u64 PTP2_TickPacer_wait();
// The timer thread, before it pushes the ticks wait returned into the queue.
void PTP2_TickPacer_posted(u64 ticks);
