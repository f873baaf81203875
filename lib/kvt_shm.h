#pragma once
// The four System V shared-memory segments that the programs share, each one
// record in a common framing whose write counter is the writer's heartbeat.
// Every program attaches all four at start (kvt_shm_init); whichever comes
// first creates them, and nobody removes them.
#include <cstddef>

#include "kvt_cfg.h"
#include "kvt_host_blocks.h"
#include "kvt_tgt.h"
#include "kvtptp.h"

enum {
    KVT_SHM_KEY_CFG = 3678,
    KVT_SHM_KEY_PTP_STATE = 3679,
    KVT_SHM_KEY_CTRL_STATE = 3680,
    KVT_SHM_KEY_WATCHDOG_INFO = 3681,
    KVT_SHM_MODE = 0666,
};

// Framing of every segment: a writer increments the write counter, copies the
// payload and stores the same value as completed counter.
typedef struct KVT_PACKED {
    u32 write_cnt;
    u32 done_cnt;
    u8 payload[];
} kvt_shm_frame;
KVT_ASSERT_OFFSET(kvt_shm_frame, done_cnt, 4);
KVT_ASSERT_OFFSET(kvt_shm_frame, payload, 8);
enum { KVT_SHM_FRAME_HDR = 8 };

// The PTP state a daemon publishes once a second.
typedef struct KVT_PACKED {
    u32 valid;               // 1 in every record a program writes
    PTP_STATE ptp_state;     // the host's status block
    NANO_TIME tsu_time;      // TSU time at publication
    NANO_TIME last_offset;   // last offset handed to the loop control
    u32 osc_warmed_up;
    u32 hq_filter_slave;     // HQ filter on, its state not 2, port SLAVE
    char hq_filter_state[64];
    i32 offset_span;         // ns
    i32 delay_span;          // ns
    i32 dac_step;            // oscillator DAC step request, signed counts
    u32 synced;              // 0 in the segment; kvtctrl's own copy only
    u32 host_offs_applied;   // 0 in the segment; kvtctrl's own copy only
    u32 pending_events;
} kvt_ptp_state;
KVT_ASSERT_SIZE(kvt_ptp_state, 188);
KVT_ASSERT_OFFSET(kvt_ptp_state, ptp_state, 4);
KVT_ASSERT_OFFSET(kvt_ptp_state, tsu_time, 76);
KVT_ASSERT_OFFSET(kvt_ptp_state, last_offset, 84);
KVT_ASSERT_OFFSET(kvt_ptp_state, osc_warmed_up, 92);
KVT_ASSERT_OFFSET(kvt_ptp_state, hq_filter_slave, 96);
KVT_ASSERT_OFFSET(kvt_ptp_state, hq_filter_state, 100);
KVT_ASSERT_OFFSET(kvt_ptp_state, offset_span, 164);
KVT_ASSERT_OFFSET(kvt_ptp_state, delay_span, 168);
KVT_ASSERT_OFFSET(kvt_ptp_state, dac_step, 172);
KVT_ASSERT_OFFSET(kvt_ptp_state, synced, 176);
KVT_ASSERT_OFFSET(kvt_ptp_state, host_offs_applied, 180);
KVT_ASSERT_OFFSET(kvt_ptp_state, pending_events, 184);

// The control state kvtctrl writes at least once a second.
typedef struct KVT_PACKED {
    u32 osc_dac;        // low 16 bits: the DAC value last read back from the microcontroller
    u32 dac_correction; // kvtctrl writes 0
    TZDL tzdl;          // daylight-saving rule of the TSU configuration
    u32 event_ack;      // not 0: the daemon's pending events were seen
} kvt_ctrl_state;
KVT_ASSERT_SIZE(kvt_ctrl_state, 72);
KVT_ASSERT_OFFSET(kvt_ctrl_state, dac_correction, 4);
KVT_ASSERT_OFFSET(kvt_ctrl_state, tzdl, 8);
KVT_ASSERT_OFFSET(kvt_ctrl_state, event_ack, 68);

// vigild's heartbeat: only its write counter carries information.
typedef struct KVT_PACKED {
    u32 value;
} kvt_watchdog_info;
KVT_ASSERT_SIZE(kvt_watchdog_info, 4);

enum {
    KVT_SHM_SIZE_CFG = KVT_SHM_FRAME_HDR + sizeof(kvt_cfg_slot),
    KVT_SHM_SIZE_PTP_STATE = KVT_SHM_FRAME_HDR + sizeof(kvt_ptp_state),
    KVT_SHM_SIZE_CTRL_STATE = KVT_SHM_FRAME_HDR + sizeof(kvt_ctrl_state),
    KVT_SHM_SIZE_WATCHDOG_INFO = KVT_SHM_FRAME_HDR + sizeof(kvt_watchdog_info),
};
static_assert(KVT_SHM_SIZE_CFG == 1092 && KVT_SHM_SIZE_PTP_STATE == 196 && KVT_SHM_SIZE_CTRL_STATE == 80 &&
                  KVT_SHM_SIZE_WATCHDOG_INFO == 12,
              "segment sizes");

// Pending event bit that a daemon raises when its servo discards a big offset.
enum { KVT_PTP_EVENT_BIG_OFFSET = 1 };

// ---- Framing on any segment -------------------------------------------------
// One writer per segment. The reader never returns a torn record: it takes
// the completed counter, copies, then checks that no write has started since;
// a writer that died mid-write makes it give up after a bound (-1, out
// untouched) instead of hanging. len is the payload size.
void kvt_shm_frame_write(void *segment, const void *payload, size_t len);
int kvt_shm_frame_read(const void *segment, void *out, size_t len);
// How long a reader retries before it gives up, in microseconds.
enum { KVT_SHM_READ_BOUND_US = 20000 };

// ---- The segments -------------------------------------------------------------
// Gets or creates the segment with IPC_CREAT and mode 0666 and attaches it; a
// failure is logged to syslog and ends the program with exit code 1.
void *kvt_shm_attach(int key, size_t size);
void kvt_shm_init();

int kvt_shm_write_cfg(const kvt_cfg_slot *slot);
int kvt_shm_publish_cfg();                 // device 0's slot
int kvt_shm_read_cfg(kvt_cfg_slot *out);

int kvt_shm_write_ptp_state(const kvt_ptp_state *record);
// The program's own PTP state record, which the publish functions write.
kvt_ptp_state *kvt_shm_own_ptp_state();
int kvt_shm_publish_ptp_state();           // with the pending event word at offset 184
int kvt_shm_raise_ptp_event(int n);        // set bit n (0..31), then publish
int kvt_shm_reset_ptp_state();             // clear the own record, then publish
int kvt_shm_read_ptp_state(kvt_ptp_state *out);
u32 kvt_shm_pending_events();

// Zeroes the record; its osc_dac_cal keeps the low half of the DAC word of the
// program's control-state copy.
void kvt_ptp_state_clear(kvt_ptp_state *record);

// Framed write under the process's control-state lock; the write also becomes
// the program's control-state copy.
int kvt_shm_write_ctrl_state(const kvt_ctrl_state *state);
// Framed read into out and into the program's copy; a non-zero acknowledge
// clears the pending event word.
int kvt_shm_read_ctrl_state(kvt_ctrl_state *out);
const kvt_ctrl_state *kvt_shm_ctrl_state_copy();

int kvt_shm_write_watchdog_info(const u32 *value);
int kvt_shm_read_watchdog_info(u32 *out);

// The write counters of 3679, 3680 and 3681; -1 with a warning before kvt_shm_init.
i32 kvt_shm_get_ptp_state_idx();
i32 kvt_shm_get_ctrl_state_idx();
i32 kvt_shm_get_watchdog_info_idx();
