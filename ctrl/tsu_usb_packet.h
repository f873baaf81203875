#pragma once
// Command packets of the TSU microcontroller, as they travel over USB.
//
// Every command is one 12-byte packet: a checksum, the command, ten payload
// bytes (unused ones 0). A reply is 2 bytes, most significant first. Header
// only: the board's microcontroller model checks packets with these same
// functions, and it must not link the USB library.
#include "kvt_tgt.h"

#include <cstddef>
#include <cstring>

// Vendor and product identifiers the link searches for (the pid.codes test pair).
inline constexpr u16 TSU_USB_VENDOR_ID = 0x1209;
inline constexpr u16 TSU_USB_PRODUCT_ID = 0x0001;

// Endpoints and their time-outs.
inline constexpr int TSU_USB_EP_OUT = 0x02;
inline constexpr int TSU_USB_EP_IN = 0x81;
inline constexpr int TSU_USB_EP_IN_AUX = 0x86;
inline constexpr int TSU_USB_WRITE_TIMEOUT_MS = 1000;
inline constexpr int TSU_USB_READ_TIMEOUT_MS = 500;

// Range of the oscillator DAC value a packet carries; writes are clamped to it.
inline constexpr long TSU_DAC_MIN = 0;
inline constexpr long TSU_DAC_MAX = 0xFFFF;

enum : u8 {
    TSU_CMD_START = 0x05,
    TSU_CMD_DAC_OFFSET_WRITE = 0x12,
    TSU_CMD_IRIG_SYNC_TIME = 0x14,
    TSU_CMD_IRIG_SETTINGS = 0x16,
    TSU_CMD_DAC_WRITE = 0x19,
    TSU_CMD_DAC_READ = 0x1A,
    TSU_CMD_UTC_OFFSET_WRITE = 0x23,
    TSU_CMD_UTC_OFFSET_READ = 0x24,
    TSU_CMD_TEXT_READ = 0x25,
};

inline constexpr size_t TSU_USB_PAYLOAD_SIZE = 10;
inline constexpr size_t TSU_USB_REPLY_SIZE = 2;
inline constexpr size_t TSU_USB_TEXT_MIN = 16; // smallest buffer a text read takes
inline constexpr size_t TSU_IRIG_RECORD_SIZE = 10;

// Constant bytes of the IRIG sync-time record.
inline constexpr u8 TSU_IRIG_RECORD_MARK = 0x55;
inline constexpr u8 TSU_IRIG_RECORD_CENTURY = 20;

inline constexpr u8 TSU_USB_CHECKSUM_SEED = 0x34;

struct KVT_PACKED tsu_usb_packet {
    u8 checksum;
    u8 cmd;
    u8 payload[TSU_USB_PAYLOAD_SIZE];
};
KVT_ASSERT_SIZE(tsu_usb_packet, 12);
KVT_ASSERT_OFFSET(tsu_usb_packet, cmd, 1);
KVT_ASSERT_OFFSET(tsu_usb_packet, payload, 2);

// (0x34 + command + payload bytes) mod 256: the value of byte 0.
inline u8 tsu_usb_checksum(const tsu_usb_packet &packet)
{
    unsigned sum = TSU_USB_CHECKSUM_SEED + packet.cmd;
    for (u8 b : packet.payload)
        sum += b;
    return static_cast<u8>(sum);
}

// A packet for cmd with the first n payload bytes taken from payload (n is at
// most 10; the rest stays 0), checksum filled in.
inline tsu_usb_packet tsu_usb_make_packet(u8 cmd, const u8 *payload = nullptr, size_t n = 0)
{
    tsu_usb_packet packet{};
    packet.cmd = cmd;
    if (n > TSU_USB_PAYLOAD_SIZE)
        n = TSU_USB_PAYLOAD_SIZE;
    if (payload && n)
        memcpy(packet.payload, payload, n);
    packet.checksum = tsu_usb_checksum(packet);
    return packet;
}

// Swaps bytes 2k and 2k+1 for every complete pair; an odd last byte stays.
inline void swap_byte_pairs(u8 *buffer, size_t n)
{
    for (size_t i = 0; i + 1 < n; i += 2) {
        u8 t = buffer[i];
        buffer[i] = buffer[i + 1];
        buffer[i + 1] = t;
    }
}

// A 2-byte reply's value: byte 0 << 8 | byte 1.
inline u16 tsu_usb_reply_value(const u8 reply[TSU_USB_REPLY_SIZE])
{
    return static_cast<u16>(reply[0] << 8 | reply[1]);
}

// Clamps a DAC value to the range the packet carries.
inline u16 tsu_dac_clamp(long value)
{
    if (value < TSU_DAC_MIN)
        return static_cast<u16>(TSU_DAC_MIN);
    if (value > TSU_DAC_MAX)
        return static_cast<u16>(TSU_DAC_MAX);
    return static_cast<u16>(value);
}
