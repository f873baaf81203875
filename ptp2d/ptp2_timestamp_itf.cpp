// The hardware time-stamp queue: the handler under its semaphore and the
// reads from the TSU device.
#include "ptp2_timestamp_itf.h"

#include "kvt_dev.h"
#include "ptp2_api.h"
#include "ptp2_clockitf.h"
#include "ptp2_daemon.h"
#include "ptp2_debug.h"

#include <semaphore.h>
#include <sys/select.h>

#include <atomic>
#include <cstring>

namespace {

PTP2_TimestampHandler_T handler;
sem_t handler_semaphore;
// While this is 0, push, fetch and size return before they touch the semaphore, which exists only
// between init and destroy.
std::atomic<u8> initialised{0};
u32 misses = 0;
u8 read_buffer[PTP2_TS_READ_RECORDS * sizeof(PTP2_TimeStamp_T)];

// The semaphore held for one handler operation.
class HandlerLock {
public:
    HandlerLock()
    {
        // A signal can interrupt sem_wait, so it is repeated until the semaphore is really held.
        // Otherwise the destructor would post a unit that was never taken.
        while (sem_wait(&handler_semaphore) != 0) {
        }
    }
    ~HandlerLock() { sem_post(&handler_semaphore); }
    HandlerLock(const HandlerLock &) = delete;
    HandlerLock &operator=(const HandlerLock &) = delete;
};

// 1 when the device becomes readable within us microseconds.
int readable(int fd, long us)
{
    // FD_SET is undefined for a descriptor outside 0 to FD_SETSIZE - 1.
    if (fd < 0 || fd >= FD_SETSIZE)
        return 0;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, us};
    return select(fd + 1, &set, nullptr, nullptr, &tv) > 0 && FD_ISSET(fd, &set);
}

void pushCopy(const u8 *bytes)
{
    PTP2_TimeStamp_T *record = PTP2_TimeStamp_T_create();
    if (!record)
        return;
    PTP2_TimeStamp_T from;
    // The octets come from a plain u8 buffer without the alignment of the struct, so they are
    // copied into a real object first.
    std::memcpy(&from, bytes, sizeof from);
    PTP2_TimeStamp_T_copy(record, &from);
    // Push takes ownership and locks for itself. The semaphore is not recursive, so this must not
    // run under a HandlerLock.
    PTP2_TimestampItf_T_push(record);
    ptp2_post_main_semaphore();
}

int fetchBuffered(int fd, u8 wait)
{
    if (wait && !readable(fd, PTP2_TS_WAIT_US))
        return 0;
    int total = 0;
    for (int call = 0; call < PTP2_TS_MAX_READS; ++call) {
        if (call == 1)
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "2nd read to TS QUEUE from driver\n");
        ssize_t n = kvt_dev_read(fd, read_buffer, sizeof read_buffer);
        if (n < (ssize_t)sizeof(PTP2_TimeStamp_T))
            break;
        // Rounds down, so a partial record at the end of the read is ignored.
        const int records = (int)(n / (ssize_t)sizeof(PTP2_TimeStamp_T));
        for (int i = 0; i < records; ++i)
            pushCopy(read_buffer + i * sizeof(PTP2_TimeStamp_T));
        total += records;
        // Only a full buffer suggests that more records are waiting. PTP2_TS_MAX_READS bounds the
        // loop if the buffer keeps coming back full.
        if (records < PTP2_TS_READ_RECORDS)
            break;
    }
    return total;
}

int fetchSingle(int fd)
{
    int total = 0;
    long us = PTP2_TS_WAIT_US;
    while (readable(fd, us)) {
        // Only the first record is waited for; later rounds poll and take what is already there.
        us = 0;
        u8 bytes[sizeof(PTP2_TimeStamp_T)];
        if (kvt_dev_read(fd, bytes, sizeof bytes) != (ssize_t)sizeof bytes)
            break; // readable but nothing whole to read: no busy loop
        pushCopy(bytes);
        ++total;
    }
    return total;
}

} // namespace

void PTP2_TimestampItf_T_init()
{
    sem_init(&handler_semaphore, 0, 1);
    PTP2_TimestampHandler_T_init(&handler);
    misses = 0;
    // Set last, once the semaphore and the handler are ready for use.
    initialised.store(1);
}

void PTP2_TimestampItf_T_cleanup()
{
    if (!initialised.load()) {
        PTP2_TimestampItf_T_init();
        return;
    }
    HandlerLock lock;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PTP_MSG | PTP2_CAT_GENERAL, "Cleanup Timestamp interface\n");
    static u8 drain[PTP2_TS_CLEANUP_RECORDS * sizeof(PTP2_TimeStamp_T)];
    const int fd = PTP2_ClockItf_T_getDeviceFd();
    // The data is thrown away, so the stamps read here do not turn up in the emptied list.
    if (fd >= 0)
        (void)kvt_dev_read(fd, drain, sizeof drain);
    PTP2_TimestampHandler_T_cleanup(&handler);
    PTP2_TimestampHandler_T_init(&handler);
}

void PTP2_TimestampItf_T_destroy()
{
    // The exchange lets one caller through, so a repeated call does not destroy the semaphore
    // twice.
    if (!initialised.exchange(0))
        return;
    {
        // The inner scope ends the lock before sem_destroy, as its destructor still posts the
        // semaphore.
        HandlerLock lock;
        PTP2_TimestampHandler_T_cleanup(&handler);
    }
    sem_destroy(&handler_semaphore);
}

void PTP2_TimestampItf_T_push(PTP2_TimeStamp_T *record)
{
    if (!record)
        return;
    // The record belongs to this function already, so it is freed when it cannot be queued.
    if (!PTP2_Api_T_isRunning() || !initialised.load()) {
        PTP2_TimeStamp_T_destroy(record);
        return;
    }
    HandlerLock lock;
    PTP2_TimestampHandler_T_push(&handler, record);
}

int PTP2_TimestampItf_T_fetch(u8 wait)
{
    if (!initialised.load() || !PTP2_Api_T_isRunning())
        return 0;
    const int fd = PTP2_ClockItf_T_getDeviceFd();
    if (fd < 0)
        return 0;
    return PTP2_ClockItf_T_hasBufferedRead() ? fetchBuffered(fd, wait) : fetchSingle(fd);
}

int PTP2_TimestampItf_T_lookup(PTP2_TimeStamp_T *key)
{
    // Needs a preceding init, which creates the semaphore taken here.
    HandlerLock lock;
    return PTP2_TimestampHandler_T_getTimestamp(&handler, key);
}

void PTP2_TimestampItf_T_ageAll() { PTP2_TimestampHandler_T_age(&handler); }

int PTP2_TimestampItf_T_size()
{
    if (!initialised.load())
        return 0;
    HandlerLock lock;
    return PTP2_TimestampHandler_T_size(&handler);
}

u8 PTP2_TimestampItf_T_isInitialised() { return initialised.load(); }
u32 PTP2_TimestampItf_T_misses() { return misses; }

// Counts misses in a row, as one hit sets the count back to 0. Reaching the limit resets the
// interrupt and starts a new count.
void PTP2_TimestampItf_T_countResult(u8 found)
{
    if (found) {
        misses = 0;
        return;
    }
    if (++misses >= PTP2_TS_MISSES_BEFORE_RESET) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_PTP_MSG, "PTP MSG: RESET INT on TSU...\n");
        PTP2_ClockItf_T_resetInterrupt();
        misses = 0;
    }
    ptp2_post_main_semaphore();
}
