/*
 * Exchanges fixed-size records between processes through four shared-memory segments, each framed
 * by two counters, one stored before the payload and one after it, so that a reader can tell a
 * torn copy. kvt_shm_init puts the attached addresses into segments; until then the accessors log
 * a warning and return -1. The typed functions go through read_segment and write_segment, except
 * the control-state writer, which frames its record itself under ctrl_lock. Beside the segments
 * the process keeps its own PTP record, into which pending_events is copied at each publication,
 * and ctrl_copy, refreshed by each successful control-state read or write.
 */
#include "kvt_shm.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <syslog.h>

#include "kvt_log.h"

namespace {

// Indexes both segment_defs and segments, so the order must match the rows of the table.
enum { SEG_CFG, SEG_PTP_STATE, SEG_CTRL_STATE, SEG_WATCHDOG_INFO, N_SEGMENTS };

struct segment_def {
    int key;
    size_t size;
};
const segment_def segment_defs[N_SEGMENTS] = {
    {KVT_SHM_KEY_CFG, KVT_SHM_SIZE_CFG},
    {KVT_SHM_KEY_PTP_STATE, KVT_SHM_SIZE_PTP_STATE},
    {KVT_SHM_KEY_CTRL_STATE, KVT_SHM_SIZE_CTRL_STATE},
    {KVT_SHM_KEY_WATCHDOG_INFO, KVT_SHM_SIZE_WATCHDOG_INFO},
};

// Null until kvt_shm_init has attached the segment, which is what segment_or_warn tests.
std::atomic<void *> segments[N_SEGMENTS];
// Kept apart from own_ptp_state so that clearing that record leaves the raised bits standing.
std::atomic<u32> pending_events{0};
kvt_ptp_state own_ptp_state;
kvt_ctrl_state ctrl_copy;
pthread_mutex_t ctrl_lock = PTHREAD_MUTEX_INITIALIZER;

// The counters and the payload are copied as 32-bit words with atomic
// accesses; the fences give the order that makes a torn copy detectable.
u32 *word(void *segment, size_t offset)
{
    return reinterpret_cast<u32 *>(static_cast<u8 *>(segment) + offset);
}
const u32 *word(const void *segment, size_t offset)
{
    return reinterpret_cast<const u32 *>(static_cast<const u8 *>(segment) + offset);
}

void copy_in(void *segment, const void *payload, size_t len)
{
    u8 *dst = static_cast<u8 *>(segment) + KVT_SHM_FRAME_HDR;
    const u8 *src = static_cast<const u8 *>(payload);
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        u32 w;
        // The payload records are packed, so src may lie at any address; memcpy reads it without
        // needing alignment.
        memcpy(&w, src + i, 4);
        __atomic_store_n(reinterpret_cast<u32 *>(dst + i), w, __ATOMIC_RELAXED);
    }
    // Runs only for a length that is no multiple of 4; the 188-byte PTP state is 47 words and
    // skips it.
    for (; i < len; ++i)
        __atomic_store_n(dst + i, src[i], __ATOMIC_RELAXED);
}

void copy_out(const void *segment, void *out, size_t len)
{
    const u8 *src = static_cast<const u8 *>(segment) + KVT_SHM_FRAME_HDR;
    u8 *dst = static_cast<u8 *>(out);
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        u32 w = __atomic_load_n(reinterpret_cast<const u32 *>(src + i), __ATOMIC_RELAXED);
        memcpy(dst + i, &w, 4);
    }
    for (; i < len; ++i)
        dst[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
}

i64 monotonic_us()
{
    // The monotonic clock, because a read deadline must not move when the system time is set.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<i64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void *segment_or_warn(int seg, const char *function)
{
    void *addr = segments[seg].load();
    if (addr == nullptr)
        kvt_log(LOG_WARNING, "SHM not initialized when %s() was called", function);
    return addr;
}

// Both failures, not attached and no consistent record, return -1 and leave out as it was.
int read_segment(int seg, const char *function, void *out, size_t len)
{
    void *addr = segment_or_warn(seg, function);
    if (addr == nullptr)
        return -1;
    if (kvt_shm_frame_read(addr, out, len) != 0) {
        kvt_log(LOG_WARNING, "No consistent record in SHM segment %i, keeping the previous one",
                segment_defs[seg].key);
        return -1;
    }
    return 0;
}

int write_segment(int seg, const char *function, const void *payload, size_t len)
{
    void *addr = segment_or_warn(seg, function);
    if (addr == nullptr)
        return -1;
    kvt_shm_frame_write(addr, payload, len);
    return 0;
}

i32 counter_of(int seg, const char *function)
{
    void *addr = segment_or_warn(seg, function);
    if (addr == nullptr)
        return -1;
    // This is the counter stored before the payload, so it moves on even for a write that never
    // completes.
    return static_cast<i32>(__atomic_load_n(word(addr, 0), __ATOMIC_RELAXED));
}

} // namespace

void kvt_shm_frame_write(void *segment, const void *payload, size_t len)
{
    // Counts on from the write counter, not the completed one. If a writer stopped at 8 and 7, the
    // next write stores 9 and 9, and the segment can be read again.
    u32 c = __atomic_load_n(word(segment, 0), __ATOMIC_RELAXED) + 1;
    __atomic_store_n(word(segment, 0), c, __ATOMIC_RELAXED);
    // The new write counter is visible before any byte of the new payload.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    copy_in(segment, payload, len);
    // The release order keeps the payload stores ahead of this one: a reader that sees the new
    // count also sees the whole payload.
    __atomic_store_n(word(segment, 4), c, __ATOMIC_RELEASE);
}

int kvt_shm_frame_read(const void *segment, void *out, size_t len)
{
    // Sized for the largest segment. Copying here first keeps out unchanged until the counters
    // have confirmed the record.
    u8 copy[KVT_SHM_SIZE_CFG];
    if (len > sizeof copy)
        return -1;
    const i64 deadline = monotonic_us() + KVT_SHM_READ_BOUND_US;
    for (int attempt = 0;; ++attempt) {
        // The completed counter first: the copy holds at least that write.
        u32 done = __atomic_load_n(word(segment, 4), __ATOMIC_ACQUIRE);
        copy_out(segment, copy, len);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        // No write has begun since, or its counter would be ahead.
        u32 started = __atomic_load_n(word(segment, 0), __ATOMIC_RELAXED);
        // A newly created segment is zero-filled, so a read before the first write finds 0 and 0
        // and succeeds with an all-zero record.
        if (done == started) {
            memcpy(out, copy, len);
            return 0;
        }
        // Attempts 0 to 15 retry at once, enough for a write that is just finishing; from then on
        // each failure checks the deadline and sleeps for at least a microsecond.
        if (attempt >= 16) {
            if (monotonic_us() > deadline)
                return -1;
            timespec pause = {0, 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

void *kvt_shm_attach(int key, size_t size)
{
    // An existing segment smaller than size makes shmget fail, so a record cannot grow while its
    // old segment is still there.
    int id = shmget(static_cast<key_t>(key), size, IPC_CREAT | KVT_SHM_MODE);
    if (id < 0) {
        syslog(LOG_ERR, "Failed to create SHM segment: %s", strerror(errno));
        exit(1);
    }
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) {
        syslog(LOG_ERR, "Failed to attach SHM segment: %s", strerror(errno));
        exit(1);
    }
    return addr;
}

void kvt_shm_init()
{
    for (int seg = 0; seg < N_SEGMENTS; ++seg)
        segments[seg].store(kvt_shm_attach(segment_defs[seg].key, segment_defs[seg].size));
}

int kvt_shm_write_cfg(const kvt_cfg_slot *slot)
{
    return write_segment(SEG_CFG, "kvt_shm_write_cfg", slot, sizeof *slot);
}

int kvt_shm_publish_cfg()
{
    return kvt_shm_write_cfg(kvt_cfg_get_slot(0));
}

int kvt_shm_read_cfg(kvt_cfg_slot *out)
{
    return read_segment(SEG_CFG, "kvt_shm_read_cfg", out, sizeof *out);
}

int kvt_shm_write_ptp_state(const kvt_ptp_state *record)
{
    return write_segment(SEG_PTP_STATE, "kvt_shm_write_ptp_state", record, sizeof *record);
}

kvt_ptp_state *kvt_shm_own_ptp_state()
{
    return &own_ptp_state;
}

int kvt_shm_publish_ptp_state()
{
    // Overwrites whatever the caller left in this field; pending_events is the only source.
    own_ptp_state.pending_events = pending_events.load();
    return kvt_shm_write_ptp_state(&own_ptp_state);
}

int kvt_shm_raise_ptp_event(int n)
{
    if (n < 0 || n > 31)
        return -1;
    // Event 1 sets 0x2. The bit stays set even if the publication below fails, and goes out with
    // the next one.
    pending_events.fetch_or(1u << n);
    return kvt_shm_publish_ptp_state();
}

int kvt_shm_reset_ptp_state()
{
    kvt_ptp_state_clear(&own_ptp_state);
    return kvt_shm_publish_ptp_state();
}

int kvt_shm_read_ptp_state(kvt_ptp_state *out)
{
    return read_segment(SEG_PTP_STATE, "kvt_shm_read_ptp_state", out, sizeof *out);
}

u32 kvt_shm_pending_events()
{
    return pending_events.load();
}

void kvt_ptp_state_clear(kvt_ptp_state *record)
{
    u32 dac;
    pthread_mutex_lock(&ctrl_lock);
    dac = ctrl_copy.osc_dac;
    pthread_mutex_unlock(&ctrl_lock);
    memset(record, 0, sizeof *record);
    // The cast reads the low half as signed: 40000 becomes -25536.
    record->ptp_state.osc_dac_cal = static_cast<i16>(dac & 0xFFFF);
}

int kvt_shm_write_ctrl_state(const kvt_ctrl_state *state)
{
    void *addr = segment_or_warn(SEG_CTRL_STATE, "kvt_shm_write_ctrl_state");
    if (addr == nullptr)
        return -1;
    // Held over the frame and the copy, so that threads of this process cannot interleave two
    // frames and ctrl_copy matches the last one written.
    int rc = pthread_mutex_lock(&ctrl_lock);
    if (rc != 0) {
        kvt_log(LOG_WARNING, "Failed to lock mutex to write control state, rc: %i", rc);
        return -1;
    }
    kvt_shm_frame_write(addr, state, sizeof *state);
    ctrl_copy = *state;
    pthread_mutex_unlock(&ctrl_lock);
    return 0;
}

int kvt_shm_read_ctrl_state(kvt_ctrl_state *out)
{
    // Read into a local first, because out may be null while the copy and the acknowledge still
    // need the record.
    kvt_ctrl_state state;
    if (read_segment(SEG_CTRL_STATE, "kvt_shm_read_ctrl_state", &state, sizeof state) != 0)
        return -1;
    pthread_mutex_lock(&ctrl_lock);
    ctrl_copy = state;
    pthread_mutex_unlock(&ctrl_lock);
    if (out != nullptr)
        *out = state;
    // Clears the whole word, not single bits. The segment shows the old bits until the next
    // publication.
    if (state.event_ack != 0)
        pending_events.store(0);
    return 0;
}

// Points at the live copy, whose content changes with the next control-state read or write.
const kvt_ctrl_state *kvt_shm_ctrl_state_copy()
{
    return &ctrl_copy;
}

int kvt_shm_write_watchdog_info(const u32 *value)
{
    kvt_watchdog_info info = {*value};
    return write_segment(SEG_WATCHDOG_INFO, "kvt_shm_write_watchdog_info", &info, sizeof info);
}

int kvt_shm_read_watchdog_info(u32 *out)
{
    kvt_watchdog_info info;
    if (read_segment(SEG_WATCHDOG_INFO, "kvt_shm_read_watchdog_info", &info, sizeof info) != 0)
        return -1;
    *out = info.value;
    return 0;
}

i32 kvt_shm_get_ptp_state_idx()
{
    return counter_of(SEG_PTP_STATE, "kvt_shm_get_ptp_state_idx");
}

i32 kvt_shm_get_ctrl_state_idx()
{
    return counter_of(SEG_CTRL_STATE, "kvt_shm_get_ctrl_state_idx");
}

i32 kvt_shm_get_watchdog_info_idx()
{
    return counter_of(SEG_WATCHDOG_INFO, "kvt_shm_get_watchdog_info_idx");
}
