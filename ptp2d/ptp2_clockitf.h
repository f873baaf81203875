#pragma once
// The clock interface: the TSU operations, the clock's own values (identity,
// time properties, quality, stored data-set members) and the servo that
// turns offsets from master into steps, slews and oscillator DAC steps.
// What the port, the message layer and the spine call is declared in
// ptp2_port_services.h, ptp2_msg_services.h, ptp2_env_parts.h and
// ptp2_spine_parts.h; this header adds the rest.
#include "kvtptp.h"
#include "ptp2_clockitf_device.h"
#include "ptp2_env_parts.h"
#include "ptp2_msg_services.h"
#include "ptp2_port_services.h"
#include "ptp2_spine_parts.h"

#include "kvt_host_blocks.h" // PTP_FLAG_MSK_LS_ANN, _LS_ANN_NEG, _UTC_VALID

struct PTP_UTC_STATE {
    i32 utc_offset; // low 16 bits meaningful
    u32 flags;
};

// ---- TSU operations -------------------------------------------------------
void PTP2_ClockItf_T_setTime(const PTP2_Time_T *t);
void PTP2_ClockItf_T_setMac(const u8 mac[6]);
void PTP2_ClockItf_T_resetInterrupt();
void PTP2_ClockItf_T_enablePpsInput();
// SET_OFFSET: the correction spread over 95 % of the Sync interval.
void PTP2_ClockItf_T_slewOffset(const PTP2_Time_T *offset, i8 logSyncInterval);
// The span in ms that slewOffset hands the driver.
u32 PTP2_ClockItf_T_slewSpanMs(i8 logSyncInterval);

// ---- Clock values -----------------------------------------------------------
// The interface the clock identity derives from ("eth1" unless told).
void PTP2_ClockItf_T_setInterfaceName(const char *name);
// Stores the offset and the leap flags; valid decides PTP_FLAG_MSK_UTC_VALID.
void PTP2_ClockItf_T_setTimeProperties(i16 offset, u8 leap59, u8 leap61, u8 valid);
void PTP2_ClockItf_T_getTimeProperties(PTP_UTC_STATE *out);
i16 PTP2_ClockItf_T_getUtcOffset();
void PTP2_ClockItf_T_setLinkState(u8 up);
u8 PTP2_ClockItf_T_getLinkState();
void PTP2_ClockItf_T_setTimeTraceable(u8 on);
void PTP2_ClockItf_T_setFrequencyTraceable(u8 on);
void PTP2_ClockItf_T_setOffsetScaledLogVariance(u16 variance);
u8 PTP2_ClockItf_T_setPtpTimescale(u8 on);
void PTP2_ClockItf_T_storePortDataSet(u16 port, const PTP2_PortDS_T *ds);
void PTP2_ClockItf_T_storeDefaultDataSet(const PTP2_DefaultDS_T *def);
u8 PTP2_ClockItf_T_getPathDelay(i64 *scaledNs);
u8 PTP2_ClockItf_T_getMeanPathDelay(PTP2_Time_T *out);
void PTP2_ClockItf_T_getOffsetFromMaster(i64 *scaledNs);

// ---- Servo --------------------------------------------------------------------
// 1: filter the offset (PI), 2: apply it unchanged.
u8 PTP2_ClockItf_T_offsetFilter(const PTP2_Time_T *offset, const PTP2_Time_T *slaveNew, const PTP2_Time_T *slaveOld);
void PTP2_ClockItf_T_piFilter(PTP2_Time_T *out, const PTP2_Time_T *in);
void PTP2_ClockItf_T_calcDrift(const PTP2_Time_T *out, const PTP2_Time_T *masterNew, const PTP2_Time_T *masterOld,
                               const PTP2_Time_T *slaveNew, const PTP2_Time_T *slaveOld);
u8 PTP2_ClockItf_T_updatePeerMeanPathDelay(u16 port, i64 *out, i64 current, i64 measured);
void PTP2_ClockItf_T_resetDelayVerInitCounter();
// Servo state back to that of a fresh start (counters, path-delay slots);
// for tests and a restart of the clock interface.
void PTP2_ClockItf_T_resetServo();
u8 PTP2_ClockItf_T_isSynchronized();
i32 PTP2_ClockItf_T_getSyncCounter();

// The DAC step a nanosecond correction asks for (n / 4 counts, against the
// sign of the correction), clamped so that neither the step nor the DAC
// value dac + step leaves the DAC's range; dac < 0 when not known.
i32 PTP2_ClockItf_T_dacStep(u32 ns, u8 positive, i32 dac);

// ---- Clock description (management) ----------------------------------------
// Texts are counted strings owned by the clock interface; the setters take a
// PTPText as on the wire (one length octet, then the characters) of which
// `available` octets may be read; 0 when the text does not fit them.
struct PTP2_String_T;
void PTP2_ClockItf_T_initDescription();
void PTP2_ClockItf_T_cleanupDescription();
u8 PTP2_ClockItf_T_getPhysicalLayerProtocol(const PTP2_String_T **out);
u8 PTP2_ClockItf_T_setPhysicalLayerProtocol(const u8 *ptpText, u32 available);
u8 PTP2_ClockItf_T_getRevisionData(const PTP2_String_T **out);
u8 PTP2_ClockItf_T_setRevisionData(const u8 *ptpText, u32 available);
u8 PTP2_ClockItf_T_getProductDescription(const PTP2_String_T **out);
u8 PTP2_ClockItf_T_setProductDescription(const u8 *ptpText, u32 available);
u8 PTP2_ClockItf_T_getUserDescription(const PTP2_String_T **out);
u8 PTP2_ClockItf_T_setUserDescription(const u8 *ptpText, u32 available);
void PTP2_ClockItf_T_getManufacturerIdentity(const u8 **out);
void PTP2_ClockItf_T_setManufacturerIdentity(const u8 oui[3]);
// The six octets of the PTP interface's MAC, stored by getClockIdentity.
void PTP2_ClockItf_T_getPhysicalAddress(u16 port, u8 out[6], u16 *length);
struct PTP2_ProtocolAddress_T {
    u16 networkProtocol; // host order
    u16 addressLength;
    u8 address[4];
};
void PTP2_ClockItf_T_setIpAddress(const u8 address[4]); // the start-up's
u8 PTP2_ClockItf_T_getProtocolAddress(u16 port, PTP2_ProtocolAddress_T *out);
void PTP2_ClockItf_T_setProtocolAddress(u16 port, const PTP2_ProtocolAddress_T *field);
u8 PTP2_ClockItf_T_getProfileIdentity(u16 port, u8 out[6]);
// Parses a CLOCK_DESCRIPTION dataField at offset of the message's buffer and
// stores its members: 1, or 0 with nothing stored when any member does not
// lie inside the buffer.
u8 PTP2_ClockItf_T_setClockDescription(const PTP2_Message *message, u32 offset);

// ---- Time-properties codecs (management; wire fields big-endian) ----------------
void PTP2_ClockItf_T_setTimePropertiesRaw(PTP2_TimeProperties_T *rec, i16 offset, u8 valid, u8 leap59, u8 leap61);
void PTP2_ClockItf_T_setTimePropertiesFromWire(PTP2_TimeProperties_T *rec, const u8 wire[4]);
void PTP2_ClockItf_T_packTimeProperties(u8 wire[4], const PTP2_TimeProperties_T *rec);
void PTP2_ClockItf_T_packUtcProperties(u8 wire[4], const PTP2_TimeProperties_T *rec);
