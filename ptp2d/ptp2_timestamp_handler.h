#pragma once
// Hardware time stamps waiting for the message they belong to.
//
// The driver delivers one record per PTP event frame sent or received; the
// message handler asks for the record of a frame by a key built from that
// frame's header. The list ages: a record that nobody claims is dropped after
// 100 ageing passes, and one lying 11 s or more from the TSU time is dropped
// when a lookup walks past it.
#include "ptp_krva_hw.h"

struct PTP2_List_T;

#define PTP2_TIMESTAMP_AGING_START 100
#define PTP2_TIMESTAMP_STALE_SECONDS 11

// Record operations.
void PTP2_TimeStamp_T_init(PTP2_TimeStamp_T *record);
void PTP2_TimeStamp_T_cleanup(PTP2_TimeStamp_T *record);
PTP2_TimeStamp_T *PTP2_TimeStamp_T_create();
void PTP2_TimeStamp_T_destroy(PTP2_TimeStamp_T *record);
void PTP2_TimeStamp_T_copy(PTP2_TimeStamp_T *to, const PTP2_TimeStamp_T *from);
// Key from a PTP header (at least its 34 octets) and the local port.
void PTP2_TimeStamp_T_setKey(PTP2_TimeStamp_T *key, const u8 *header, u16 localPort);
int PTP2_TimeStamp_T_isEqual(const PTP2_TimeStamp_T *a, const PTP2_TimeStamp_T *b);
void PTP2_TimeStamp_T_print(const PTP2_TimeStamp_T *record);

struct PTP2_TimestampHandler_T {
    PTP2_List_T *list_; // records in push order; absent until the first push
};

void PTP2_TimestampHandler_T_init(PTP2_TimestampHandler_T *handler);
void PTP2_TimestampHandler_T_cleanup(PTP2_TimestampHandler_T *handler);
// Takes ownership of a heap record; 1 when it was stored.
int PTP2_TimestampHandler_T_push(PTP2_TimestampHandler_T *handler, PTP2_TimeStamp_T *record);
// 1 with the key's time set, or 0; reads the TSU time for the staleness test.
int PTP2_TimestampHandler_T_getTimestamp(PTP2_TimestampHandler_T *handler, PTP2_TimeStamp_T *key);
// The same walk against a given TSU time.
int PTP2_TimestampHandler_T_getTimestampAt(PTP2_TimestampHandler_T *handler, PTP2_TimeStamp_T *key,
                                           const PTP2_Time_T *now);
void PTP2_TimestampHandler_T_age(PTP2_TimestampHandler_T *handler);
// Number of records held.
int PTP2_TimestampHandler_T_size(const PTP2_TimestampHandler_T *handler);
// Software stamp of an event frame at the current TSU time; 1 when pushed.
int PTP2_TimestampHandler_T_stampFrame(PTP2_TimestampHandler_T *handler, const u8 *header, u32 length,
                                       u16 localPort);
int PTP2_TimestampHandler_T_stampFrameAt(PTP2_TimestampHandler_T *handler, const u8 *header, u32 length,
                                         u16 localPort, const PTP2_Time_T *now);
