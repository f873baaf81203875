/*
 * Passes events between threads of one process through a fixed ring of slots guarded by a
 * semaphore used as a lock. Timer ticks take no slot: a push only raises a counter, and a pop
 * serves pending ticks before queued events, building each from a template. Other events leave in
 * the order they arrived. Copies are shallow, so a frame or payload pointer moves with its event
 * from pusher to slot to popper. Initialisation must come before use; until then pushes and pops
 * return 0.
 */
#include "ptp2_queue.h"

#include "ptp2_debug.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int PTP2_Semaphore_T_init(PTP2_Semaphore_T *sem, u32 initial, u16 maximum)
{
    sem->maximum_ = maximum;
    if (sem_init(&sem->sem_, 0, initial) != 0) {
        printf(" Can not create semaphore\n");
        return 0;
    }
    return 1;
}

int PTP2_Semaphore_T_post(PTP2_Semaphore_T *sem)
{
    if (sem_post(&sem->sem_) != 0) {
        printf(" Semaphore reached max Value, semaphore count is unchanged\n");
        return 0;
    }
    return 1;
}

int PTP2_Semaphore_T_wait(PTP2_Semaphore_T *sem)
{
    // A signal can interrupt the wait before the count is taken, so EINTR retries; other errors
    // return 0.
    while (sem_wait(&sem->sem_) != 0)
        if (errno != EINTR)
            return 0;
    return 1;
}

void PTP2_Semaphore_T_destroy(PTP2_Semaphore_T *sem) { sem_destroy(&sem->sem_); }

void PTP2_EnvEvent_T_init(PTP2_EnvEvent_T *event, u32 code)
{
    // Zeroes without freeing, so an event that still owns a frame or payload must go through
    // PTP2_EnvEvent_T_free first.
    PTP2_EnvEvent_T_cleanup(event);
    event->code_ = code;
}

void PTP2_EnvEvent_T_cleanup(PTP2_EnvEvent_T *event) { std::memset(event, 0, sizeof *event); }

void PTP2_EnvEvent_T_copy(PTP2_EnvEvent_T *dst, const PTP2_EnvEvent_T *src)
{
    // memcpy onto itself is undefined, hence the test.
    if (dst != src)
        std::memcpy(dst, src, sizeof *dst);
}

void PTP2_EnvEvent_T_free(PTP2_EnvEvent_T *event)
{
    PTP2_Message_T_free(&event->message_);
    PTP2_EnvEvent_T_freePayload(event->payload_);
    PTP2_EnvEvent_T_cleanup(event);
}

void PTP2_EnvEvent_T_setValue64(PTP2_EnvEvent_T *event, i64 value)
{
    // Low word first: -2 is stored as 0xFFFFFFFE, then 0xFFFFFFFF, and getValue64 joins them back
    // to -2.
    event->value64_[0] = (u32)(u64)value;
    event->value64_[1] = (u32)((u64)value >> 32);
}

i64 PTP2_EnvEvent_T_getValue64(const PTP2_EnvEvent_T *event)
{
    return (i64)((u64)event->value64_[1] << 32 | event->value64_[0]);
}

void *PTP2_EnvEvent_T_allocPayload(u32 size) { return size ? std::calloc(1, size) : nullptr; }

void PTP2_EnvEvent_T_freePayload(void *payload) { std::free(payload); }

namespace {

// The queue: module state, one instance.
struct Queue {
    PTP2_EnvEvent_T slots[PTP2_QS_SIZE];
    u16 write_index;
    u16 read_index;
    // Tells full from empty, since the two indexes are equal in both cases.
    u32 count;
    PTP2_Semaphore_T lock;
    std::atomic<u8> initialised;
    u32 pending_ticks;
    u64 ticks_served;
    PTP2_EnvEvent_T tick_template;
};

Queue qs;

// Holds the queue's lock for one operation.
class Locked {
public:
    Locked() { PTP2_Semaphore_T_wait(&qs.lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    ~Locked() { PTP2_Semaphore_T_post(&qs.lock); }
};

} // namespace

int PTP2_QS_init()
{
    qs.write_index = 0;
    qs.read_index = 0;
    qs.count = 0;
    qs.pending_ticks = 0;
    qs.ticks_served = 0;
    PTP2_Semaphore_T_init(&qs.lock, 1, 2);
    PTP2_EnvEvent_T_init(&qs.tick_template, PTP2_ENVEV_TIMER_TICK);
    // Set last, because the other operations test it before they touch the lock.
    qs.initialised = 1;
    return 1;
}

int PTP2_QS_push(const PTP2_EnvEvent_T *event)
{
    if (!event || !qs.initialised)
        return 0;
    Locked locked;
    // Only the code of a tick counts; anything else in the event stays with the caller.
    if (event->code_ == PTP2_ENVEV_TIMER_TICK) {
        ++qs.pending_ticks;
        return 1;
    }
    if (qs.count >= PTP2_QS_SIZE) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "QS: Environment queue is full\n");
        // Nothing was copied, so the caller still owns the event's frame and payload.
        return 0;
    }
    PTP2_EnvEvent_T_copy(&qs.slots[qs.write_index], event);
    ++qs.count;
    // Wrapping by mask needs a slot count that is a power of two, with the mask one less.
    qs.write_index = (u16)((qs.write_index + 1) & PTP2_QS_INDEX_MASK);
    return 1;
}

int PTP2_QS_pop(PTP2_EnvEvent_T *out)
{
    if (!qs.initialised)
        return 0;
    Locked locked;
    if (qs.pending_ticks > 0) {
        --qs.pending_ticks;
        ++qs.ticks_served;
        PTP2_EnvEvent_T_copy(out, &qs.tick_template);
        return 1;
    }
    if (qs.count == 0)
        return 0;
    PTP2_EnvEvent_T_copy(out, &qs.slots[qs.read_index]);
    // Cleared, not freed: the caller's copy now holds the same pointers.
    PTP2_EnvEvent_T_cleanup(&qs.slots[qs.read_index]);
    --qs.count;
    qs.read_index = (u16)((qs.read_index + 1) & PTP2_QS_INDEX_MASK);
    return 1;
}

int PTP2_QS_isEmpty()
{
    if (!qs.initialised)
        return 1;
    Locked locked;
    return qs.pending_ticks == 0 && qs.count == 0;
}

u64 PTP2_QS_ticksServed()
{
    if (!qs.initialised)
        return 0;
    Locked locked;
    return qs.ticks_served;
}

void PTP2_QS_cleanup()
{
    if (!qs.initialised)
        return;
    {
        // The inner block releases the lock before the semaphore is destroyed below.
        Locked locked;
        qs.initialised = 0;
        // Frames and payloads still queued would otherwise be lost with their buffers.
        while (qs.count > 0) {
            PTP2_EnvEvent_T_free(&qs.slots[qs.read_index]);
            --qs.count;
            qs.read_index = (u16)((qs.read_index + 1) & PTP2_QS_INDEX_MASK);
        }
        qs.pending_ticks = 0;
        qs.write_index = 0;
        qs.read_index = 0;
        PTP2_EnvEvent_T_cleanup(&qs.tick_template);
    }
    PTP2_Semaphore_T_destroy(&qs.lock);
}
