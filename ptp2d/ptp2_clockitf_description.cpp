// The clock description that management reads and sets, its parser, and the
// time-properties codecs of the management messages.
#include "ptp2_api.h"
#include "ptp2_clockitf.h"
#include "ptp2_datasets.h"
#include "ptp2_message.h"

#include <cstring>
#include <string>

namespace {

// Settings of this build: product (three ';'-separated fields) and maker.
constexpr const char *kProductDescription = "KVT;PTP time-stamping module;kvt_ptp2d";
constexpr u8 kManufacturerIdentity[3] = {0xAC, 0xDE, 0x48};
// The default delay request-response profile.
constexpr u8 kProfileIdentity[6] = {0x00, 0x1B, 0x19, 0x00, 0x01, 0x00};

// The four texts are owned here and null before initDescription and after cleanupDescription.
// Every change goes through replace, which frees the old text.
PTP2_String_T *physical_layer_protocol = nullptr;
PTP2_String_T *revision_data = nullptr;
PTP2_String_T *product_description = nullptr;
PTP2_String_T *user_description = nullptr;
u8 manufacturer_identity[3] = {};
u8 ip_address[4] = {};

// Creates the new text before destroying the old one, so a failed creation leaves the slot with
// its previous, still valid text.
void replace(PTP2_String_T **slot, const std::string &text)
{
    PTP2_String_T *fresh = PTP2_String_T_create(text.c_str());
    if (!fresh)
        return;
    PTP2_String_T_destroy(*slot);
    *slot = fresh;
}

// A PTPText of at most `available` octets; 0 when it does not fit.
u8 setText(PTP2_String_T **slot, const u8 *ptpText, u32 available)
{
    // The length octet counts too: a text of 5 characters needs 6 octets. Testing available first
    // keeps ptpText[0] from being read out of an empty range.
    if (!ptpText || available < 1 || (u32)ptpText[0] + 1 > available)
        return 0;
    replace(slot, std::string(reinterpret_cast<const char *>(ptpText + 1), ptpText[0]));
    return 1;
}

// Lends the pointer without copying. It stays valid until the same text is set again or cleaned
// up, so callers must not keep or free it.
u8 getText(const PTP2_String_T *slot, const PTP2_String_T **out)
{
    *out = slot;
    return 1;
}

// Assembles the value octet by octet, so neither alignment nor host byte order matters: 01 2C
// gives 300.
u16 be16(const u8 *p) { return (u16)((p[0] << 8) | p[1]); }

} // namespace

void PTP2_ClockItf_T_initDescription()
{
    replace(&product_description, kProductDescription);
    // One separator makes two empty fields; the revision data below has two separators and so
    // three empty fields.
    replace(&user_description, ";");
    replace(&physical_layer_protocol, "IEEE 802.3");
    replace(&revision_data, ";;");
    std::memcpy(manufacturer_identity, kManufacturerIdentity, 3);
}

void PTP2_ClockItf_T_cleanupDescription()
{
    for (PTP2_String_T **s : {&physical_layer_protocol, &revision_data, &product_description, &user_description}) {
        // Clearing the slot after the destroy keeps a later getter or a second cleanup from using
        // freed memory.
        PTP2_String_T_destroy(*s);
        *s = nullptr;
    }
}

u8 PTP2_ClockItf_T_getPhysicalLayerProtocol(const PTP2_String_T **out) { return getText(physical_layer_protocol, out); }
u8 PTP2_ClockItf_T_setPhysicalLayerProtocol(const u8 *t, u32 n) { return setText(&physical_layer_protocol, t, n); }
u8 PTP2_ClockItf_T_getRevisionData(const PTP2_String_T **out) { return getText(revision_data, out); }
u8 PTP2_ClockItf_T_setRevisionData(const u8 *t, u32 n) { return setText(&revision_data, t, n); }
u8 PTP2_ClockItf_T_getProductDescription(const PTP2_String_T **out) { return getText(product_description, out); }
u8 PTP2_ClockItf_T_setProductDescription(const u8 *t, u32 n) { return setText(&product_description, t, n); }
u8 PTP2_ClockItf_T_getUserDescription(const PTP2_String_T **out) { return getText(user_description, out); }
u8 PTP2_ClockItf_T_setUserDescription(const u8 *t, u32 n) { return setText(&user_description, t, n); }

void PTP2_ClockItf_T_getManufacturerIdentity(const u8 **out) { *out = manufacturer_identity; }
void PTP2_ClockItf_T_setManufacturerIdentity(const u8 oui[3]) { std::memcpy(manufacturer_identity, oui, 3); }

void PTP2_ClockItf_T_setIpAddress(const u8 address[4]) { std::memcpy(ip_address, address, 4); }

u8 PTP2_ClockItf_T_getProtocolAddress(u16, PTP2_ProtocolAddress_T *out)
{
    out->networkProtocol = PTP2_UDP_IPV4;
    out->addressLength = 4;
    std::memcpy(out->address, ip_address, 4);
    return 1;
}

// Passes on the protocol number alone. The address in field is ignored, and getProtocolAddress
// goes on reporting the one from setIpAddress.
void PTP2_ClockItf_T_setProtocolAddress(u16 port, const PTP2_ProtocolAddress_T *field)
{
    PTP2_Api_T_setNetworkProtocol(port, field->networkProtocol);
}

u8 PTP2_ClockItf_T_getProfileIdentity(u16, u8 out[6])
{
    std::memcpy(out, kProfileIdentity, 6);
    return 1;
}

// Works in two passes over a chain of variable-length members: the first checks bounds and notes
// where each starts, the second calls the setters. With offset 54, clockType fills 54 and 55; a
// 10-character protocol text at 56 moves p to 67, and a 6-octet physical address with its length
// moves it to 75.
u8 PTP2_ClockItf_T_setClockDescription(const PTP2_Message *message, u32 offset)
{
    if (!message || !message->buffer_)
        return 0;
    const u8 *b = message->buffer_;
    const u64 L = message->buffer_length_;
    u64 p = offset;
    // Both p and n are 64 bits wide, so the sum cannot wrap for any 32-bit offset.
    auto fits = [&](u64 n) { return p + n <= L; };
    // Walk first, store only when every member lies inside the buffer.
    if (!fits(2))
        return 0;
    p += 2; // clockType
    // The first test must come before the second, which reads the length octet itself.
    if (!fits(1) || !fits(1 + (u64)b[p]))
        return 0;
    const u64 physicalLayer = p;
    p += 1 + b[p];
    if (!fits(2) || !fits(2 + (u64)be16(b + p)))
        return 0;
    p += 2 + be16(b + p); // physicalAddress: this build keeps its own
    if (!fits(4))
        return 0;
    PTP2_ProtocolAddress_T protocol{};
    protocol.networkProtocol = be16(b + p);
    protocol.addressLength = be16(b + p + 2);
    p += 4;
    if (!fits(protocol.addressLength))
        return 0;
    // Copies 4 octets at most because the field holds no more; a 16-octet address is still skipped
    // in full below. A shorter one leaves the remaining octets zero.
    std::memcpy(protocol.address, b + p, protocol.addressLength < 4 ? protocol.addressLength : 4);
    p += protocol.addressLength;
    if (!fits(4))
        return 0;
    const u64 manufacturer = p;
    p += 4; // manufacturerIdentity and one reserved octet
    // Starts of product description, revision data and user description, in wire order.
    u64 texts[3];
    for (u64 &t : texts) {
        if (!fits(1) || !fits(1 + (u64)b[p]))
            return 0;
        t = p;
        p += 1 + b[p];
    }
    if (!fits(6))
        return 0; // profileIdentity: this build keeps its own

    // The setters read the length octets again, and the walk has shown that each text fits, so
    // their results need no check.
    PTP2_ClockItf_T_setPhysicalLayerProtocol(b + physicalLayer, (u32)(L - physicalLayer));
    PTP2_ClockItf_T_setProtocolAddress(1, &protocol);
    PTP2_ClockItf_T_setManufacturerIdentity(b + manufacturer);
    PTP2_ClockItf_T_setProductDescription(b + texts[0], (u32)(L - texts[0]));
    PTP2_ClockItf_T_setRevisionData(b + texts[1], (u32)(L - texts[1]));
    PTP2_ClockItf_T_setUserDescription(b + texts[2], (u32)(L - texts[2]));
    return 1;
}

// ---- time-properties codecs ---------------------------------------------------------

void PTP2_ClockItf_T_setTimePropertiesRaw(PTP2_TimeProperties_T *rec, i16 offset, u8 valid, u8 leap59, u8 leap61)
{
    // Reduces any nonzero input to 1, which lets the wire decoder pass masked bits such as 0x04
    // directly.
    rec->currentUtcOffset = offset;
    rec->currentUtcOffsetValid = valid ? 1 : 0;
    rec->leap59 = leap59 ? 1 : 0;
    rec->leap61 = leap61 ? 1 : 0;
}

void PTP2_ClockItf_T_setTimePropertiesFromWire(PTP2_TimeProperties_T *rec, const u8 wire[4])
{
    const u8 flags = wire[2];
    PTP2_ClockItf_T_setTimePropertiesRaw(rec, (i16)be16(wire), flags & 0x04, flags & 0x02, flags & 0x01);
}

// Writes the offset and the low three flag bits. The other bits of wire[2] are kept, so the caller
// must have initialised that octet. An offset of 37 marked valid gives 00 25 and adds 0x04.
void PTP2_ClockItf_T_packUtcProperties(u8 wire[4], const PTP2_TimeProperties_T *rec)
{
    wire[0] = (u8)((u16)rec->currentUtcOffset >> 8);
    wire[1] = (u8)rec->currentUtcOffset;
    u8 flags = (u8)(wire[2] & ~0x07u);
    flags |= (rec->leap61 ? 0x01 : 0) | (rec->leap59 ? 0x02 : 0) | (rec->currentUtcOffsetValid ? 0x04 : 0);
    wire[2] = flags;
}

void PTP2_ClockItf_T_packTimeProperties(u8 wire[4], const PTP2_TimeProperties_T *rec)
{
    PTP2_ClockItf_T_packUtcProperties(wire, rec);
    // Replaces bits 3 to 5 and keeps the three just packed: 0x04 with timescale and both traceable
    // flags set becomes 0x3C.
    u8 flags = (u8)(wire[2] & ~0x38u);
    flags |= (rec->ptpTimescale ? 0x08 : 0) | (rec->timeTraceable ? 0x10 : 0) | (rec->frequencyTraceable ? 0x20 : 0);
    wire[2] = flags;
    wire[3] = rec->timeSource;
}
