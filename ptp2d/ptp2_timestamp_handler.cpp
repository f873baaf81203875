/*
 * Holds time stamps in a list until a message claims its own by source port identity, sequence id
 * and local port. Records are heap objects that the list takes over on push; they leave it when
 * claimed, aged out, found stale during a lookup, or cleaned up, and are freed each time. Frames
 * can also be stamped in software, which builds a record from the header and sends it through the
 * same push. Nothing here locks, so callers must serialise their calls on a handler.
 */
#include "ptp2_timestamp_handler.h"

#include "ptp2_msg_services.h"
#include "ptp2_debug.h"
#include "ptp2_list.h"
#include "ptp2_time.h"
#include "ptp2_wire.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

void PTP2_TimeStamp_T_init(PTP2_TimeStamp_T *record)
{
    if (!record)
        return;
    std::memset(record, 0, sizeof *record);
    // The memset leaves the sign flag at 0, which means negative, but a zero time has to be
    // positive.
    record->timestamp_.positive_ = 1;
    record->aging_ = PTP2_TIMESTAMP_AGING_START;
}

void PTP2_TimeStamp_T_cleanup(PTP2_TimeStamp_T *) {}

// Gives null when malloc fails; init accepts null, so the caller has only the result to test. A
// record that is not pushed must be released with destroy.
PTP2_TimeStamp_T *PTP2_TimeStamp_T_create()
{
    auto *record = static_cast<PTP2_TimeStamp_T *>(std::malloc(sizeof(PTP2_TimeStamp_T)));
    PTP2_TimeStamp_T_init(record);
    return record;
}

void PTP2_TimeStamp_T_destroy(PTP2_TimeStamp_T *record) { std::free(record); }

void PTP2_TimeStamp_T_copy(PTP2_TimeStamp_T *to, const PTP2_TimeStamp_T *from)
{
    if (to && from)
        std::memcpy(to, from, sizeof *to);
}

// Fills just the fields that isEqual compares; the time and the ageing count keep their values.
void PTP2_TimeStamp_T_setKey(PTP2_TimeStamp_T *key, const u8 *header, u16 localPort)
{
    if (!key || !header)
        return;
    std::memcpy(key->source_port_identity_.clock_identity, PTP2_Wire_sourceClockIdentity(header),
                sizeof(PTP2_CLOCK_IDENTITY));
    key->source_port_identity_.port = PTP2_Wire_sourcePortNumber(header);
    key->sequence_id_ = PTP2_Wire_sequenceId(header);
    key->port_number_ = localPort;
}

// The time and the ageing count take no part, so a key can be compared before it has a time. A
// null argument matches nothing, not even another null.
int PTP2_TimeStamp_T_isEqual(const PTP2_TimeStamp_T *a, const PTP2_TimeStamp_T *b)
{
    if (!a || !b)
        return 0;
    if (a->sequence_id_ != b->sequence_id_ || a->port_number_ != b->port_number_ ||
        a->source_port_identity_.port != b->source_port_identity_.port)
        return 0;
    return std::memcmp(a->source_port_identity_.clock_identity, b->source_port_identity_.clock_identity,
                       sizeof(PTP2_CLOCK_IDENTITY)) == 0;
}

void PTP2_TimeStamp_T_print(const PTP2_TimeStamp_T *record)
{
    if (!record)
        return;
    const u8 *id = record->source_port_identity_.clock_identity;
    std::printf("*** Timestamp ***\n");
    std::printf("Clock identity: %02X %02X %02X %02X %02X %02X %02X %02X\n", id[0], id[1], id[2], id[3], id[4], id[5],
                id[6], id[7]);
    std::printf("Port number: %u\n", record->source_port_identity_.port);
    std::printf("Sequence id: %u\n", record->sequence_id_);
    std::printf("Local port: %u\n", record->port_number_);
    std::printf("Time: %s%" PRIu64 " s %09u ns\n", record->timestamp_.positive_ ? "" : "-",
                (uint64_t)record->timestamp_.seconds_, record->timestamp_.nanoseconds_);
    std::printf("Aging: %u\n", record->aging_);
}

void PTP2_TimestampHandler_T_init(PTP2_TimestampHandler_T *handler)
{
    if (handler)
        handler->list_ = nullptr;
}

// Frees the records while the list can still be walked, then the list itself. With list_ back at
// null a second call does nothing, and a later push starts a new list.
void PTP2_TimestampHandler_T_cleanup(PTP2_TimestampHandler_T *handler)
{
    if (!handler || !handler->list_)
        return;
    PTP2_ListNode_T *it = nullptr;
    for (PTP2_List_T_first(handler->list_, &it); !PTP2_List_T_isEnd(handler->list_, it);
         PTP2_List_T_next(handler->list_, &it))
        PTP2_TimeStamp_T_destroy(static_cast<PTP2_TimeStamp_T *>(PTP2_List_T_getData(handler->list_, it)));
    PTP2_List_T_destroy(handler->list_);
    handler->list_ = nullptr;
}

// Owns the record from the moment of the call: the refusals below free it, so the caller must not
// use or free it afterwards, whatever the result.
int PTP2_TimestampHandler_T_push(PTP2_TimestampHandler_T *handler, PTP2_TimeStamp_T *record)
{
    if (!record) {
        syslog(LOG_INFO, " PTP2_TimestampHandler_T_push failed: timestamp is NULL");
        return 0;
    }
    if (!handler) {
        PTP2_TimeStamp_T_destroy(record);
        return 0;
    }
    // Records for another local port, such as 0 or 2, are logged and freed rather than stored.
    if (record->port_number_ != 1) {
        syslog(LOG_INFO, " PTP2_TimestampHandler_T_push failed: portnumber %i is not 1", record->port_number_);
        PTP2_TimeStamp_T_destroy(record);
        return 0;
    }
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_TIMESTAMP_ITF, "TimestampItf: Push Timestamp");
    if (!handler->list_)
        handler->list_ = PTP2_List_T_create();
    // If the list cannot be made or extended, nothing else holds the record, so it is freed here.
    if (!handler->list_ || !PTP2_List_T_pushBack(handler->list_, record)) {
        PTP2_TimeStamp_T_destroy(record);
        return 0;
    }
    // Each stored record triggers an ageing pass, which covers the new record too: one that came
    // in with a count of 100 stands at 99 when push returns.
    PTP2_TimestampHandler_T_age(handler);
    return 1;
}

// Lowers each count by one and drops the records already at 0. A count of 2 becomes 1, then 0, and
// the third pass removes the record.
void PTP2_TimestampHandler_T_age(PTP2_TimestampHandler_T *handler)
{
    if (!handler || !handler->list_)
        return;
    PTP2_ListNode_T *it = nullptr;
    PTP2_List_T_first(handler->list_, &it);
    while (!PTP2_List_T_isEnd(handler->list_, it)) {
        auto *record = static_cast<PTP2_TimeStamp_T *>(PTP2_List_T_getData(handler->list_, it));
        PTP2_List_T_next(handler->list_, &it); // step on before the node may go
        if (record->aging_ == 0) {
            // Unlink first and free second, so that the list never holds a pointer to freed
            // memory.
            PTP2_List_T_remove(handler->list_, record);
            PTP2_TimeStamp_T_destroy(record);
        } else {
            --record->aging_;
        }
    }
}

int PTP2_TimestampHandler_T_getTimestamp(PTP2_TimestampHandler_T *handler, PTP2_TimeStamp_T *key)
{
    PTP2_Time_T now;
    PTP2_Time_T_init(&now);
    // The clock is read only if the lookup can go ahead. Otherwise now stays zero, which does no
    // harm because the call below rejects the same cases before it looks at the time.
    if (handler && handler->list_ && key && key->port_number_ != 0)
        PTP2_ClockItf_T_getTime(&now);
    return PTP2_TimestampHandler_T_getTimestampAt(handler, key, &now);
}

// Walks the list from the front and hands out the first match. A claimed record is unlinked and
// freed, so one record answers one lookup. On a miss the key's time is left as it was.
int PTP2_TimestampHandler_T_getTimestampAt(PTP2_TimestampHandler_T *handler, PTP2_TimeStamp_T *key,
                                           const PTP2_Time_T *now)
{
    const char *failure = nullptr;
    if (!key)
        failure = "timestamp is NULL";
    else if (key->port_number_ == 0)
        failure = "port number is 0";
    else if (!handler || !handler->list_)
        failure = "timestamp list is NULL";
    if (failure) {
        syslog(LOG_INFO, "PTP2_TimestampHandler_T_getTimestamp failed: %s", failure);
        return 0;
    }
    PTP2_ListNode_T *it = nullptr;
    PTP2_List_T_first(handler->list_, &it);
    while (!PTP2_List_T_isEnd(handler->list_, it)) {
        auto *record = static_cast<PTP2_TimeStamp_T *>(PTP2_List_T_getData(handler->list_, it));
        // Tested before staleness, so a matching record is returned however old it is.
        if (PTP2_TimeStamp_T_isEqual(record, key)) {
            key->timestamp_ = record->timestamp_;
            PTP2_List_T_remove(handler->list_, record);
            PTP2_TimeStamp_T_destroy(record);
            return 1;
        }
        // Unsigned difference: a record from a later second than now is as stale
        // as an old one (the clock was stepped back past it).
        if ((u64)(now->seconds_ - record->timestamp_.seconds_) >= PTP2_TIMESTAMP_STALE_SECONDS) {
            // With now at 100 s, a record from 90 s differs by 10 and stays, and one from 89 s
            // differs by 11 and goes. One from 101 s wraps to 2^64 - 1 and goes as well.
            PTP2_List_T_remove(handler->list_, record);
            PTP2_TimeStamp_T_destroy(record);
            // The iterator still refers to the entry just removed, so the walk starts again at the
            // front. Each restart follows a removal, so the loop comes to an end.
            PTP2_List_T_first(handler->list_, &it);
            continue;
        }
        PTP2_List_T_next(handler->list_, &it);
    }
    return 0;
}

int PTP2_TimestampHandler_T_size(const PTP2_TimestampHandler_T *handler)
{
    return handler && handler->list_ ? PTP2_List_T_size(handler->list_) : 0;
}

int PTP2_TimestampHandler_T_stampFrame(PTP2_TimestampHandler_T *handler, const u8 *header, u32 length,
                                       u16 localPort)
{
    PTP2_Time_T now;
    PTP2_Time_T_init(&now);
    PTP2_ClockItf_T_getTime(&now);
    return PTP2_TimestampHandler_T_stampFrameAt(handler, header, length, localPort, &now);
}

int PTP2_TimestampHandler_T_stampFrameAt(PTP2_TimestampHandler_T *handler, const u8 *header, u32 length,
                                         u16 localPort, const PTP2_Time_T *now)
{
    // The length must be checked first, because the tests below read octets throughout the header.
    if (!handler || !header || length < PTP2_HEADER_LENGTH)
        return 0;
    const char *reject = nullptr;
    if (PTP2_Wire_versionPTP(header) != PTP2_VERSION_PTP)
        reject = "version_ptp unequal";
    else if (PTP2_Wire_domainNumber(header) != 0)
        reject = "domain_number unequal";
    else if (header[PTP2_OFFSET(PTP2_HEADER, reserved_1)] != 0)
        reject = "reserved flag unequal zero";
    else if (PTP2_Wire_get32(header + PTP2_OFFSET(PTP2_HEADER, reserved_2)) != 0)
        reject = "reserved flag unequal 0";
    if (reject) {
        PTP2_DEBUG(PTP2_DBG_WARNING | PTP2_CAT_TIMESTAMP_ITF, "Timestamp ITF: Received Frame not timestamped: %s",
                   reject);
        return 0;
    }
    // PTP gives its event messages the lowest type values, ending with Pdelay_Resp. General
    // messages above that need no stamp and are passed over without a log line.
    if (PTP2_Wire_messageType(header) > PTP2_MESSAGETYPE_PDELAY_RESP)
        return 0;
    PTP2_TimeStamp_T *record = PTP2_TimeStamp_T_create();
    if (!record)
        return 0;
    PTP2_TimeStamp_T_setKey(record, header, localPort);
    record->timestamp_ = *now;
    // From here push owns the record, so nothing is freed on a result of 0, for example when
    // localPort is not 1.
    return PTP2_TimestampHandler_T_push(handler, record);
}
