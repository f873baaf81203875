/*
 * Carries commands, replies and settings between this program and the microcontroller over libusb
 * bulk transfers. Writers build a packet and pass it through send_packet to tsu_usb_xfer, which
 * picks the endpoint and time-out by kind; readers first send a command, then read the input
 * endpoint. Exchanges run under one non-recursive mutex, so code that holds it must call the
 * variants that do not lock. tsu_init comes first: until the link is open, transfers return
 * -ENODEV. A thread body sends the coming second's time over the same path.
 */
#include "tsu_usb.h"

#include "tsu_config.h"

#include "kvt_cfg.h"
#include "kvt_dac_cal.h"
#include "kvt_log.h"
#include "kvt_proc.h"

#include <usb.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>

void (*tsu_gateway_check)() = nullptr;

namespace {

// Serialises every write packet, and every command with its reply.
std::mutex tsu_usb_mutex;

// The claimed link. A device that opened but whose claim failed is kept in
// unclaimed, so that the start-up can reset it before it tries again.
usb_dev_handle *tsu_usb_handle = nullptr;
usb_dev_handle *tsu_usb_unclaimed = nullptr;

// The DAC value of the last good read-back (guarded by tsu_usb_mutex).
u16 tsu_last_dac = KVT_DAC_CAL_DEFAULT;

// Set when a reply did not come in time (guarded by tsu_usb_mutex): it may
// still come, and must not pass for the reply of the next command.
bool tsu_reply_overdue = false;
constexpr int TSU_USB_DRAIN_TIMEOUT_MS = 20;
// Bounds the drain to 4 reads of 20 ms each, so a late reply delays the next command by about 80
// ms at worst.
constexpr int TSU_USB_DRAIN_MAX = 4;

struct xfer_kind {
    int endpoint;
    int timeout_ms;
    bool write;
};

// Indexed by the TSU_XFER_ value, so the rows must keep the order of that enum: kind 1 picks row
// 1, the read from TSU_USB_EP_IN.
constexpr xfer_kind xfer_kinds[] = {
    {TSU_USB_EP_OUT, TSU_USB_WRITE_TIMEOUT_MS, true},
    {TSU_USB_EP_IN, TSU_USB_READ_TIMEOUT_MS, false},
    {TSU_USB_EP_IN_AUX, TSU_USB_READ_TIMEOUT_MS, false},
};

const char stars[] = "******************************************";

void close_unclaimed()
{
    if (tsu_usb_unclaimed) {
        usb_close(tsu_usb_unclaimed);
        tsu_usb_unclaimed = nullptr;
    }
}

int send_packet(const tsu_usb_packet &packet, const char *action)
{
    tsu_usb_packet copy = packet;
    // Success means all 12 bytes went out; a short write counts as a failure just like a negative
    // result.
    return tsu_usb_xfer(TSU_XFER_WRITE, &copy, sizeof copy, action) == static_cast<int>(sizeof copy);
}

int send_packet_locked(const tsu_usb_packet &packet, const char *action)
{
    std::lock_guard lock(tsu_usb_mutex);
    return send_packet(packet, action);
}

// A value as byte 2 = high byte, byte 3 = low byte.
tsu_usb_packet packet_u16_be(u8 cmd, u16 value)
{
    const u8 payload[2] = {static_cast<u8>(value >> 8), static_cast<u8>(value & 0xFF)};
    return tsu_usb_make_packet(cmd, payload, sizeof payload);
}

// Low byte first, as the IRIG settings and the DAC offset are sent; the DAC value and the UTC
// offset use packet_u16_be. 0x0800 travels as 00 08 here and as 08 00 there.
tsu_usb_packet packet_u16_le(u8 cmd, u16 value)
{
    const u8 payload[2] = {static_cast<u8>(value & 0xFF), static_cast<u8>(value >> 8)};
    return tsu_usb_make_packet(cmd, payload, sizeof payload);
}

// Holds the mutex. Throws away what a command that timed out had still to
// say, before the next command's reply is awaited.
void drain_overdue_reply()
{
    if (!tsu_reply_overdue || !tsu_usb_handle)
        return;
    // Cleared before reading, so one missed reply costs one drain, whether or not anything turns
    // up.
    tsu_reply_overdue = false;
    char stale[64];
    for (int i = 0; i < TSU_USB_DRAIN_MAX; ++i)
        if (usb_bulk_read(tsu_usb_handle, TSU_USB_EP_IN, stale, sizeof stale, TSU_USB_DRAIN_TIMEOUT_MS) <= 0)
            break;
}

// Holds the mutex. Sends cmd and reads its reply of exactly size bytes → 1, or 0.
int command_and_reply(u8 cmd, void *reply, size_t size)
{
    // Must come before the send: draining afterwards could throw away the new reply along with the
    // stale one.
    drain_overdue_reply();
    if (!tsu_usb_send_cmd(cmd))
        return 0;
    if (tsu_usb_receive(reply, size))
        return 1;
    // A short reply ends here as well as a time-out. A failed send returned earlier and leaves the
    // flag alone.
    tsu_reply_overdue = true;
    return 0;
}

// A command and its 2-byte reply, under the mutex → 1 and the value, or 0.
int command_with_reply(u8 cmd, u16 *value)
{
    std::lock_guard lock(tsu_usb_mutex);
    u8 reply[TSU_USB_REPLY_SIZE] = {};
    if (!command_and_reply(cmd, reply, sizeof reply))
        return 0;
    *value = tsu_usb_reply_value(reply);
    return 1;
}

// The caller must hold the mutex. A failed exchange leaves tsu_last_dac as it was, so the result
// does not show whether the reading is fresh.
u16 read_osc_dac_unlocked()
{
    u8 reply[TSU_USB_REPLY_SIZE] = {};
    if (command_and_reply(TSU_CMD_DAC_READ, reply, sizeof reply))
        tsu_last_dac = tsu_usb_reply_value(reply);
    return tsu_last_dac;
}

} // namespace

// Scans the busses anew on each call, so the retry in tsu_init can find a device that came back
// after a reset. The first matching device that can be claimed wins; one that opens but cannot be
// claimed is parked and the search goes on. The mutex is not taken here, so this must finish
// before other threads use the link.
int tsu_usb_open()
{
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (usb_bus *bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device *dev = bus->devices; dev; dev = dev->next) {
            if (dev->descriptor.idVendor != TSU_USB_VENDOR_ID || dev->descriptor.idProduct != TSU_USB_PRODUCT_ID)
                continue;
            usb_dev_handle *handle = usb_open(dev);
            if (!handle)
                continue;
            // No kernel driver may hold the interface; nothing is bound as a rule.
            usb_detach_kernel_driver_np(handle, 0);
            if (usb_claim_interface(handle, 0) == 0) {
                // A device parked earlier is no longer needed once a claim succeeds, and its
                // handle would otherwise stay open.
                close_unclaimed();
                tsu_usb_handle = handle;
                return 1;
            }
            // Keep only the latest unclaimed device, for the reset.
            close_unclaimed();
            tsu_usb_unclaimed = handle;
        }
    }
    return 0;
}

void tsu_init()
{
    if (!tsu_usb_open()) {
        kvt_log(LOG_WARNING, "Failed to open USB connection to TSU: resetting USB interface");
        if (tsu_usb_unclaimed) {
            usb_release_interface(tsu_usb_unclaimed, 0);
            // A reset makes the device enumerate again and the old handle useless, hence the close
            // and the new search.
            usb_reset(tsu_usb_unclaimed);
            close_unclaimed();
        }
        sleep(1);
        if (!tsu_usb_open()) {
            kvt_log(LOG_INFO, "%s", stars);
            kvt_log(LOG_INFO, "Failed to open TSU USB device, exiting ...");
            kvt_log(LOG_INFO, "%s", stars);
            exit(1);
        }
    }
    // The settings sent next come out of tsu_cfg, so the load has to precede them.
    load_tsu_config();
    set_irig_settings(tsu_cfg.irig_info.settings);
    tsu_usb_send_cmd_locked(TSU_CMD_START);
}

// Takes no lock itself. The "cmd" in its log lines is the transfer kind, not the command byte. A
// short transfer is not logged; callers compare the returned byte count.
int tsu_usb_xfer(int kind, void *buffer, size_t length, const char *action)
{
    // libusb takes the length as an int, so a larger size would not survive the casts below.
    if (kind < 0 || kind >= static_cast<int>(sizeof xfer_kinds / sizeof xfer_kinds[0]) || length > INT_MAX) {
        kvt_log(LOG_ERR, "USB failed to %s (cmd: %i, sz: %li): %s", action, kind, static_cast<long>(length),
                strerror(EINVAL));
        return -EINVAL;
    }
    if (!tsu_usb_handle) {
        kvt_log(LOG_ERR, "USB failed to %s (cmd: %i, sz: %li): %s", action, kind, static_cast<long>(length),
                "device not open");
        return -ENODEV;
    }
    const xfer_kind &k = xfer_kinds[kind];
    int result;
    if (k.write)
        result = usb_bulk_write(tsu_usb_handle, k.endpoint, static_cast<const char *>(buffer),
                                static_cast<int>(length), k.timeout_ms);
    else
        result = usb_bulk_read(tsu_usb_handle, k.endpoint, static_cast<char *>(buffer), static_cast<int>(length),
                               k.timeout_ms);
    if (result < 0)
        kvt_log(LOG_ERR, "USB failed to %s (cmd: %i, sz: %li): %s", action, kind, static_cast<long>(length),
                usb_strerror());
    return result;
}

int tsu_usb_xfer_locked(int kind, void *buffer, size_t length, const char *action)
{
    std::lock_guard lock(tsu_usb_mutex);
    return tsu_usb_xfer(kind, buffer, length, action);
}

int tsu_usb_send_cmd(u8 cmd) { return send_packet(tsu_usb_make_packet(cmd), "sending cmd"); }

int tsu_usb_send_cmd_locked(u8 cmd)
{
    std::lock_guard lock(tsu_usb_mutex);
    return tsu_usb_send_cmd(cmd);
}

int tsu_usb_receive(void *buffer, size_t length)
{
    return tsu_usb_xfer(TSU_XFER_READ, buffer, length, "receive") == static_cast<int>(length);
}

int tsu_write_irig_sync_time(const u8 record[TSU_IRIG_RECORD_SIZE])
{
    u8 payload[TSU_IRIG_RECORD_SIZE];
    memcpy(payload, record, sizeof payload);
    // The swap works in place, hence the copy of the const record. 13:05:09 on the 7th, {13, 5, 9,
    // 7, ...}, leaves as {5, 13, 7, 9, ...}.
    swap_byte_pairs(payload, sizeof payload);
    return send_packet_locked(tsu_usb_make_packet(TSU_CMD_IRIG_SYNC_TIME, payload, sizeof payload),
                              "writing IRIG sync time");
}

int tsu_write_irig_settings(u16 icode)
{
    return send_packet_locked(packet_u16_le(TSU_CMD_IRIG_SETTINGS, icode), "writing IRIG settings");
}

int tsu_write_osc_dac(long value)
{
    return send_packet_locked(packet_u16_be(TSU_CMD_DAC_WRITE, tsu_dac_clamp(value)), "writing osc DAC cal");
}

int tsu_write_utc_offset(i16 value)
{
    // The cast keeps the bit pattern of a negative offset: -5 becomes 0xFFFB, sent as FF FB, and
    // tsu_read_utc_offset casts it back.
    return send_packet_locked(packet_u16_be(TSU_CMD_UTC_OFFSET_WRITE, static_cast<u16>(value)),
                              "writing UTC offset");
}

u16 tsu_read_osc_dac()
{
    std::lock_guard lock(tsu_usb_mutex);
    return read_osc_dac_unlocked();
}

int tsu_write_osc_dac_offset(u16 value, u32 *dac_word)
{
    // One lock spans the write and the read-back, so no other command can come between them. The
    // read-back runs even if the write failed; the return value reports only the write.
    std::lock_guard lock(tsu_usb_mutex);
    int sent = send_packet(packet_u16_le(TSU_CMD_DAC_OFFSET_WRITE, value), "writing osc DAC offset");
    *dac_word = read_osc_dac_unlocked();
    return sent;
}

void tsu_init_osc_dac_from_file(u32 *dac_word)
{
    char path[512];
    kvt_config_path(path, sizeof path, KVT_DAC_CAL_INITIAL_FILE);
    unsigned long value = 0;
    // Cleared so that a failure which sets no errno is logged as "no value" and not with a
    // leftover error.
    errno = 0;
    if (kvt_dac_cal_read(&value, path) != 0) {
        value = KVT_DAC_CAL_DEFAULT;
        kvt_log(LOG_WARNING, "Failed to open %s: %s, using default DAC val %lu", path,
                errno ? strerror(errno) : "no value", value);
        kvt_dac_cal_write(value, path);
    }
    kvt_dac_cal_save_current(value);
    *dac_word = static_cast<u32>(value);
    tsu_write_osc_dac(static_cast<long>(value));
}

int tsu_set_osc_dac_from_text(const char *text, u32 *dac_word)
{
    long value = strtol(text, nullptr, 10);
    // Text without a number gives 0 from strtol and is refused here too. This range is narrower
    // than the clamp in tsu_write_osc_dac.
    if (value < 1 || value > 65533) {
        kvt_log(LOG_WARNING, "Not setting osc DAC on TSU to %ld (%s): out of range", value, text);
        return 0;
    }
    kvt_log(LOG_INFO, "Setting osc DAC on TSU to %u (0x%04X)", static_cast<unsigned>(value),
            static_cast<unsigned>(value));
    *dac_word = static_cast<u32>(value);
    tsu_write_osc_dac(value);
    return 1;
}

i16 tsu_read_utc_offset()
{
    u16 value = 0;
    if (!command_with_reply(TSU_CMD_UTC_OFFSET_READ, &value))
        return 0;
    return static_cast<i16>(value);
}

int tsu_read_text(char *buffer, size_t size)
{
    if (!buffer || size < TSU_USB_TEXT_MIN) {
        if (buffer && size)
            buffer[0] = '\0';
        return -1;
    }
    // The reply may be shorter than the buffer; the zeros then end the text.
    memset(buffer, 0, size);
    std::lock_guard lock(tsu_usb_mutex);
    drain_overdue_reply();
    if (!tsu_usb_send_cmd(TSU_CMD_TEXT_READ)) {
        buffer[0] = '\0';
        return -1;
    }
    // The text has no fixed length, so any positive count is accepted, unlike the exact size
    // command_and_reply asks for.
    int n = tsu_usb_xfer(TSU_XFER_READ, buffer, size, "receive");
    if (n <= 0) {
        tsu_reply_overdue = true;
        buffer[0] = '\0';
        return -1;
    }
    buffer[TSU_USB_TEXT_MIN - 1] = '\0';
    return 1;
}

void make_irig_sync_time(u8 record[TSU_IRIG_RECORD_SIZE], time_t t, bool local)
{
    long offset = 0;
    if (local)
        t = tsu_tz_local_time(t, &offset);
    tm b{};
    // With local, t is already shifted to local time, so gmtime_r only splits it into fields;
    // localtime_r would apply a zone a second time.
    gmtime_r(&t, &b);
    record[0] = static_cast<u8>(b.tm_hour);
    record[1] = static_cast<u8>(b.tm_min);
    record[2] = static_cast<u8>(b.tm_sec);
    record[3] = static_cast<u8>(b.tm_mday);
    record[4] = static_cast<u8>(b.tm_mon + 1);
    // tm_year counts from 1900: 2025 is 125 and gives 25.
    record[5] = static_cast<u8>(b.tm_year % 100);
    record[6] = static_cast<u8>(b.tm_wday == 0 ? 7 : b.tm_wday);
    // Half-hour units, signed: -18000 s gives -10, stored as 0xF6, and 19800 s gives 11.
    record[7] = static_cast<u8>(static_cast<i8>(offset / 1800));
    record[8] = TSU_IRIG_RECORD_CENTURY;
    record[9] = TSU_IRIG_RECORD_MARK;
}

void *tsu_irig_time_thread(void *)
{
    kvt_register_thread("set IRIG time");
    while (!kvt_stop_flag) {
        timeval now{};
        gettimeofday(&now, nullptr);
        // Sends only in the first 200 ms, which leaves most of the second for the packet to arrive
        // before the time it names.
        if (now.tv_usec < 200000) {
            u8 record[TSU_IRIG_RECORD_SIZE];
            make_irig_sync_time(record, now.tv_sec + 1, true);
            tsu_write_irig_sync_time(record);
            if (tsu_gateway_check)
                tsu_gateway_check();
            // Read again because the send and the gateway check took time. Sleeping to .95 leaves
            // the sending window, so the same second is not sent twice.
            gettimeofday(&now, nullptr);
            if (now.tv_usec < 950000)
                usleep(static_cast<useconds_t>(950000 - now.tv_usec));
        } else {
            // The step is shorter than the 200 ms window, so polling does not normally jump over
            // it: waking at .95 leads to the next look at about .05.
            usleep(100000);
        }
    }
    return nullptr;
}
