#pragma once
// USB link of kvtctrl to the TSU microcontroller (libusb 0.1).
//
// One mutex covers every write packet and every command together with its
// reply, so a reply always belongs to its command; a reply that comes only
// after its read timed out is thrown away before the next command's reply is
// awaited. The link is opened once at start-up and never closed.
#include "tsu_usb_packet.h"

#include <cstddef>
#include <ctime>

// Kinds of tsu_usb_xfer.
enum {
    TSU_XFER_WRITE = 0,    // bulk write to endpoint 0x02, 1000 ms
    TSU_XFER_READ = 1,     // bulk read from endpoint 0x81, 500 ms
    TSU_XFER_READ_AUX = 2, // bulk read from endpoint 0x86, 500 ms (offered)
};

// Searches the busses for the microcontroller, opens and claims it → 1 or 0.
int tsu_usb_open();

// Opens the link (one reset and retry; a second failure ends the program with
// exit code 1), loads the TSU configuration, sends the IRIG settings and START.
void tsu_init();

// One transfer → the libusb result; a negative result is logged with the
// action text. The _locked variant holds the USB mutex around it.
int tsu_usb_xfer(int kind, void *buffer, size_t length, const char *action);
int tsu_usb_xfer_locked(int kind, void *buffer, size_t length, const char *action);

// A command without payload → 1 sent, 0 failed.
int tsu_usb_send_cmd(u8 cmd);
int tsu_usb_send_cmd_locked(u8 cmd);

// Reads exactly length bytes of a reply → 1, or 0 (a short or failed read).
int tsu_usb_receive(void *buffer, size_t length);

// Writes → 1 sent, 0 failed (the failure is logged).
int tsu_write_irig_sync_time(const u8 record[TSU_IRIG_RECORD_SIZE]);
int tsu_write_irig_settings(u16 icode);
// The value is clamped to TSU_DAC_MIN..TSU_DAC_MAX.
int tsu_write_osc_dac(long value);
int tsu_write_utc_offset(i16 value);

// The DAC value read back from the microcontroller. A failed read gives the
// value of the last good one (the calibration default 2048 before any),
// never what a reply buffer happened to hold.
u16 tsu_read_osc_dac();

// Writes the DAC offset, then reads the DAC back into *dac_word (control word 0).
int tsu_write_osc_dac_offset(u16 value, u32 *dac_word);

// The start value of /config/initial_tsu_dac_cal (2048, written there, when
// it cannot be read) becomes the current calibration, *dac_word and the DAC.
void tsu_init_osc_dac_from_file(u32 *dac_word);

// A decimal DAC value from text: when 1..65533, into *dac_word and the DAC
// → 1; else a warning → 0.
int tsu_set_osc_dac_from_text(const char *text, u32 *dac_word);

// → the UTC offset the microcontroller holds; 0 when the read fails.
i16 tsu_read_utc_offset();

// Reads the microcontroller's text into buffer (size at least 16; byte 15 is
// then NUL) → 1, or -1 with an empty text.
int tsu_read_text(char *buffer, size_t size);

// The 10-byte sync-time record for UTC second t: {hour, minute, second, day,
// month, year mod 100, weekday (Monday 1 .. Sunday 7), offset from UTC / 1800,
// 20, 0x55}. With local, the time and the offset come from the TSU
// configuration's time-zone rules. tsu_write_irig_sync_time swaps its byte
// pairs into the order the packet carries.
void make_irig_sync_time(u8 record[TSU_IRIG_RECORD_SIZE], time_t t, bool local);

// Body of the "set IRIG time" thread: early in every second it sends the
// time of the next second, then calls the gateway check.
void *tsu_irig_time_thread(void *argument);

// Called once a second by the "set IRIG time" thread (the gateway ping of the
// network set-up); null until the control daemon sets it.
extern void (*tsu_gateway_check)();
