#pragma once
// The environment's event queue PTP2_QS and its events.
//
// Every thread hands work to the main thread through this queue; only the
// main thread pops. Timer ticks are not stored: they are counted, and pending
// ticks are served before any stored event, so protocol timers keep their
// pace however long the queue is. The queue holds 32768 stored events.
#include "ptp2_message.h"

#include <semaphore.h>

// POSIX unnamed semaphore with a stored (not enforced) maximum.
struct PTP2_Semaphore_T {
    sem_t sem_;
    u16 maximum_;
};

int PTP2_Semaphore_T_init(PTP2_Semaphore_T *sem, u32 initial, u16 maximum); // 1, or 0 when sem_init fails
int PTP2_Semaphore_T_post(PTP2_Semaphore_T *sem);
int PTP2_Semaphore_T_wait(PTP2_Semaphore_T *sem);
void PTP2_Semaphore_T_destroy(PTP2_Semaphore_T *sem);

// Event codes of the unicast builds.
#define PTP2_ENVEV_TIMER_TICK 2
#define PTP2_ENVEV_CONSOLE_COMMAND 3
#define PTP2_ENVEV_ENABLE_PORT 4
#define PTP2_ENVEV_LINK_STATE 5
#define PTP2_ENVEV_SET_SLAVE_ONLY 6
#define PTP2_ENVEV_SET_PRIORITY1 7
#define PTP2_ENVEV_SET_PRIORITY2 8
#define PTP2_ENVEV_SET_DOMAIN 9
#define PTP2_ENVEV_SET_NETWORK_PROTOCOL 10
#define PTP2_ENVEV_SET_LOG_ANNOUNCE_INTERVAL 11
#define PTP2_ENVEV_SET_ANNOUNCE_RECEIPT_TIMEOUT 12
#define PTP2_ENVEV_SET_LOG_SYNC_INTERVAL 13
#define PTP2_ENVEV_SET_LOG_MIN_PDELAY_REQ_INTERVAL 14
#define PTP2_ENVEV_SET_LOG_MIN_DELAY_REQ_INTERVAL 15
#define PTP2_ENVEV_SET_DELAY_MECHANISM 16
#define PTP2_ENVEV_SET_V1_HW_COMPATIBILITY 17
#define PTP2_ENVEV_RESET_NVM 18
#define PTP2_ENVEV_SAVE_NVM 19
#define PTP2_ENVEV_SET_DELAY_ASYMMETRY 20
#define PTP2_ENVEV_SET_CLOCK_QUALITY 22
#define PTP2_ENVEV_FRAME_RECEIVED 25
#define PTP2_ENVEV_SET_UNICAST_MASTER 27
#define PTP2_ENVEV_REQUEST_UNICAST 28
#define PTP2_ENVEV_CANCEL_UNICAST 29

// An event. The message (a frame or a console text) and the payload (a heap
// block from PTP2_EnvEvent_T_allocPayload) belong to the event until it is
// dispatched; the environment frees what its handler does not take over.
struct PTP2_EnvEvent_T {
    u32 code_;
    PTP2_Message message_;
    u16 port_number_;
    u32 value_;
    u32 value64_[2]; // low word first
    void *payload_;
};

void PTP2_EnvEvent_T_init(PTP2_EnvEvent_T *event, u32 code);
// Clears every field; frees nothing.
void PTP2_EnvEvent_T_cleanup(PTP2_EnvEvent_T *event);
// Copies every field, sharing the message buffer and the payload.
void PTP2_EnvEvent_T_copy(PTP2_EnvEvent_T *dst, const PTP2_EnvEvent_T *src);
// Frees the message buffer and the payload, then clears the event.
void PTP2_EnvEvent_T_free(PTP2_EnvEvent_T *event);
void PTP2_EnvEvent_T_setValue64(PTP2_EnvEvent_T *event, i64 value);
i64 PTP2_EnvEvent_T_getValue64(const PTP2_EnvEvent_T *event);
void *PTP2_EnvEvent_T_allocPayload(u32 size); // zero-filled; null when no memory
void PTP2_EnvEvent_T_freePayload(void *payload);

#define PTP2_QS_SIZE 32768u
#define PTP2_QS_INDEX_MASK 0x7FFFu

int PTP2_QS_init();
// 1 when the queue took the event (it then owns message and payload), 0 when
// the queue is full or not initialised (the caller still owns them).
int PTP2_QS_push(const PTP2_EnvEvent_T *event);
// 1 with the next event in out: pending ticks first, then stored events.
int PTP2_QS_pop(PTP2_EnvEvent_T *out);
int PTP2_QS_isEmpty();
// Ticks handed out by pop since the queue was initialised.
u64 PTP2_QS_ticksServed();
// Stops the queue; events still queued are freed.
void PTP2_QS_cleanup();
