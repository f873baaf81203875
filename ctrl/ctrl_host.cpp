// kvtctrl's host link over /dev/kvtclock0: see ctrl_host.h.
#include "ctrl_host.h"

#include "ctrl_tsu.h"
#include "kvtctrl.h"
#include "tsu_config.h"

#include "kvt_dev.h"
#include "kvt_fd.h"
#include "kvt_file.h"
#include "kvt_log.h"
#include "kvt_netif.h"
#include "kvt_proc.h"
#include "kvt_sysclock.h"
#include "ptp_krva_hw.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

// Moves fixed-size records between the daemon and the PCI host through ioctls on one device node,
// and keeps the oscillator type and serial number in small files. At start-up the configuration is
// pushed out once. After that one thread loops: it publishes the IPv4 state, waits for command
// codes, fetches the data behind each, and holds configuration changes until they settle before
// storing them and raising flags in ctrl. The held changes belong to that thread alone. The live
// TSU records, the time offset and the UTC offset are shared with the main thread, under two
// mutexes and an atomic.
std::mutex host_live_mutex;

namespace {

const char osc_file[] = "osc";
const char sernum_file[] = "device_sernum";

// An open of /dev/kvtclock0, closed through the device layer.
class host_node {
public:
    // A failed open leaves a negative descriptor and the errno of the open, so callers test
    // valid() first and read errno straight after.
    explicit host_node(int flags) : fd_(kvt_dev_open(KVTCLOCK_NODE, flags)) {}
    ~host_node()
    {
        if (fd_ >= 0)
            kvt_dev_close(fd_);
    }
    // Not copyable: two owners would close the same descriptor twice, and the second close could
    // hit a number already reused elsewhere.
    host_node(const host_node &) = delete;
    host_node &operator=(const host_node &) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// What the "PCI updater" thread keeps of the host's writes until they are
// applied. Only that thread touches it, apart from the time offset.
struct host_kept {
    IP4_SETTINGS ip4;
    PTP_CFG_SETTINGS ptp_cfg;
    PTP_UC_MASTER_INFO_IDX uc_master;
    ENABLE_FLAGS enable_flags;
    POUT_INFO_IDX pout[KVT_N_POUT_RECORDS];
    IRIG_INFO irig;
    // HOST_CHG_ bits of the blocks read but not yet applied; 0 means nothing waits.
    u32 pending;
    // Wall-clock time of the latest mark. Each new mark moves it, so a burst of writes restarts
    // the settle time.
    timespec changed_at;
    // The IPv4 state last published, compared on each pass so that an unchanged state is not sent
    // again.
    IP4_SETTINGS ip4_state_sent;
};
host_kept kept;

// Written through set_host_utc_offset and read when the host sets the time. It is a single
// integer, so an atomic is enough and no lock is needed.
std::atomic<int> utc_offset_copy{0};

// Guards host_offset and host_offset_set as a pair, so a reader never sees the flag without its
// matching data.
std::mutex offset_mutex;
HOST_TIME_OFFSET host_offset;
bool host_offset_set = false;

// Builds one buffer of header plus data and hands it to the driver, which returns read data in the
// same place behind the header. The header carries a write length and a read length, one of them
// 0: for 8 bytes a write sends {code, 8, 0} and a read {code, 0, 8}.
int host_request(int fd, unsigned long request, u32 code, void *data, size_t size, bool write)
{
    // Checked before any copy, because the buffer below has a fixed size on the stack.
    if (size > KVTCLOCK_MAX_DATA) {
        errno = EINVAL;
        return -1;
    }
    // Zeroed, so the part behind a short record never carries old stack contents to the driver.
    u8 buf[sizeof(kvtclock_req_hdr) + KVTCLOCK_MAX_DATA] = {};
    kvtclock_req_hdr hdr{code, write ? static_cast<u32>(size) : 0u, write ? 0u : static_cast<u32>(size)};
    memcpy(buf, &hdr, sizeof hdr);
    if (write)
        memcpy(buf + sizeof hdr, data, size);
    int rc = kvt_dev_ioctl(fd, request, buf);
    if (rc == 0 && !write)
        memcpy(data, buf + sizeof hdr, size);
    return rc;
}

void log_read_failure(const char *what, u32 code)
{
    kvt_log(LOG_ERR, "Failed to read %s 0x%02X from PCI host: %s, ignored", what, code, strerror(errno));
}

// Checks the fields against the calendar, with the year counted from 2000. For 29 February, year
// 23 is refused, since 2023 allows 28 days, while year 24 passes. Second 60 is let through for a
// leap second.
bool valid_host_time(const DRAV_STIME &s)
{
    static const u8 days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month range must be tested before the table lookup below, where month 0 would index
    // element -1.
    if (s.month < 1 || s.month > 12 || s.mday < 1 || s.hour > 23 || s.min > 59 || s.sec > 60 || s.sec100 > 99)
        return false;
    unsigned year = 2000u + s.year;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    unsigned max_day = s.month == 2 && !leap ? 28u : days[s.month - 1];
    return s.mday <= max_day;
}

} // namespace

// ---- Requests ------------------------------------------------------------------------

int host_write_block(int fd, u32 code, const void *data, size_t size)
{
    // The cast drops const just to fit the shared signature: with write set, host_request reads
    // from data and does not store to it.
    return host_request(fd, KVTCLOCK_IOC_WRITE_BLOCK, code, const_cast<void *>(data), size, true);
}

int host_read_block(int fd, u32 code, void *data, size_t size)
{
    return host_request(fd, KVTCLOCK_IOC_READ_BLOCK, code, data, size, false);
}

int host_write_cmd(int fd, u32 code, const void *data, size_t size)
{
    return host_request(fd, KVTCLOCK_IOC_WRITE_CMD, code, const_cast<void *>(data), size, true);
}

int host_read_cmd(int fd, u32 code, void *data, size_t size)
{
    return host_request(fd, KVTCLOCK_IOC_READ_CMD, code, data, size, false);
}

// ---- Files -----------------------------------------------------------------------------

const char *osc_type_name(unsigned type)
{
    // The index is the number stored in the osc file and sent to the host, so reordering the names
    // would relabel existing files.
    static const char *const names[N_OSC_TYPES] = {"[unknown]", "TCXO LQ", "TCXO",     "OCXO LQ",
                                                   "OCXO MQ",   "OCXO HQ", "OCXO XHQ", "RUBIDIUM",
                                                   "TCXO MQ",   "OCXO DHQ", "OCXO SQ"};
    return type < N_OSC_TYPES ? names[type] : names[0];
}

// A file that opens but has no usable line still counts as success, with type and flags 0. A
// failed open leaves *out untouched, so the caller's initial values stand.
int load_osc_cfg(OSC_TYPE_INFO *out)
{
    char path[256];
    kvt_config_path(path, sizeof path, osc_file);
    kvt_unique_file f(fopen(path, "r"));
    if (!f) {
        // Saved first, since the logging call may change errno before it is returned.
        int err = errno;
        kvt_log(LOG_WARNING, "Failed to load osc cfg from file %s: %s", path, strerror(err));
        return err;
    }
    out->osc_type = 0;
    out->osc_flags = 0;
    char line[100];
    if (kvt_cfg_read_line(line, sizeof line, f.get()) == nullptr)
        return 0;
    char *p = kvt_str_trim(line);
    char *end = nullptr;
    unsigned long type = strtoul(p, &end, 10);
    // end equal to p means no digits were found. A number out of range leaves type 0, yet flags
    // after the comma are still taken: "200,0x03" gives type 0 and flags 3.
    if (end != p && type < N_OSC_TYPES)
        out->osc_type = static_cast<u8>(type);
    // The flags are hexadecimal with or without the 0x prefix: "4,0x05" gives type 4 and flags 5.
    if (end != p && *end == ',')
        out->osc_flags = static_cast<u8>(strtoul(end + 1, nullptr, 16));
    return 0;
}

int save_osc_cfg(const OSC_TYPE_INFO &osc)
{
    char path[256];
    kvt_config_path(path, sizeof path, osc_file);
    char text[256];
    // The last line is the data and has the form load_osc_cfg parses: type 4 with flags 5 is
    // written as "4,0x05".
    int n = snprintf(text, sizeof text,
                     "# On-board oscillator type number, followed by\n# a hex flags byte (separated by a comma).\n"
                     "# Osc type %u: %s\n%u,0x%02X\n",
                     osc.osc_type, osc_type_name(osc.osc_type), osc.osc_type, osc.osc_flags);
    if (kvt_file_write_atomic(path, text, static_cast<size_t>(n)) != 0) {
        // Falls back to EIO when errno is 0, so a failed write can never be returned as 0, which
        // means success.
        int err = errno != 0 ? errno : EIO;
        kvt_log(LOG_ERR, "Failed to save osc cfg to file %s: %s", path, strerror(err));
        return err;
    }
    return 0;
}

int load_device_sernum(char out[HOST_SERNUM_LEN + 1])
{
    char path[256];
    kvt_config_path(path, sizeof path, sernum_file);
    // Cleared before the open, so the caller holds an empty string when there is no file.
    memset(out, 0, HOST_SERNUM_LEN + 1);
    kvt_unique_file f(fopen(path, "r"));
    if (!f)
        return 0;
    // The first 16 characters of the first line; a line end among them stays.
    return fgets(out, HOST_SERNUM_LEN + 1, f.get()) != nullptr ? 1 : 0;
}

int save_device_sernum(const char *text)
{
    char path[256];
    kvt_config_path(path, sizeof path, sernum_file);
    char line[HOST_SERNUM_LEN + 2];
    // The precision cuts the text at HOST_SERNUM_LEN characters, so the line end and the
    // terminator always fit: a 20-character text is stored as 16 characters plus the line end.
    int n = snprintf(line, sizeof line, "%.*s\n", HOST_SERNUM_LEN, text);
    if (kvt_file_write_atomic(path, line, static_cast<size_t>(n)) != 0) {
        int err = errno != 0 ? errno : EIO;
        kvt_log(LOG_ERR, "Failed to write new sernum %s to file %s.", line, path);
        return err;
    }
    return 0;
}

// ---- Start-up and exit ---------------------------------------------------------------------

void send_sernum_to_host(int fd)
{
    char sernum[HOST_SERNUM_LEN + 1];
    if (!load_device_sernum(sernum))
        return;
    // The full array goes out, including the terminating zero byte.
    host_write_cmd(fd, PC_CMD_SERNUM, sernum, sizeof sernum);
    kvt_log(LOG_INFO, "Board S/N is %s", sernum);
}

void send_osc_type_to_host(int fd)
{
    OSC_TYPE_INFO osc{};
    // The default is written just for a missing file. After another open error the zeroed record
    // is sent and the existing file is not overwritten.
    if (load_osc_cfg(&osc) == ENOENT) {
        osc.osc_type = OSC_TYPE_TCXO;
        osc.osc_flags = 0;
        kvt_log(LOG_INFO, "Initializing osc type to %s", osc_type_name(osc.osc_type));
        save_osc_cfg(osc);
    }
    host_write_cmd(fd, PC_CMD_OSC_TYPE, &osc, sizeof osc);
}

int init_host_settings()
{
    // Opening read-only is enough, because records are sent as ioctls and not with write().
    host_node node(O_RDONLY);
    if (!node.valid()) {
        int err = errno;
        kvt_log(LOG_ERR, "Failed to open device to init PCI settings: %i", err);
        return err;
    }
    send_sernum_to_host(node.get());
    send_osc_type_to_host(node.get());
    return 0;
}

// A failed MAC lookup is logged but not returned, so the block keeps its type and flags and the
// start-up goes on.
void setup_lan_if_info(LAN_IF_INFO *block, const char *name)
{
    memset(block, 0, sizeof *block);
    block->type = LAN_IF_TYPE_PTP;
    block->flags = 0x0005;
    int rc = kvt_netif_get_valid_mac(name, block->mac_addr);
    if (rc != 0)
        kvt_log(LOG_ERR, "Error: setup_lan_if_info failed to get valid MAC address from interface %s, rc: %i", name,
                rc);
}

// Reads the driver's record, replaces one or two text fields and writes it back, so the remaining
// fields keep the driver's values.
void update_receiver_info(int fd)
{
    RECEIVER_INFO info;
    int rc = host_read_block(fd, PC_GPS_RECEIVER_INFO, &info, sizeof info);
    if (rc != 0) {
        kvt_log(LOG_ERR, "Failed to read receiver info from kernel driver, rc: %i", rc);
        // Without this return the uninitialised record on the stack would be written back to the
        // driver.
        return;
    }
    memset(info.epld_name, 0, sizeof info.epld_name);
    // At most one byte less than the field is copied, so the last zero from the memset stays as
    // terminator.
    memcpy(info.epld_name, ctrl.kernel_build_date, strnlen(ctrl.kernel_build_date, sizeof info.epld_name - 1));
    if (ctrl_fpga_info.features & (1u << FPGA_FEAT_BIT_POUT2_10PPS)) {
        kvt_log(LOG_INFO, "Found FPGA with 10PPS output");
        memset(info.sw_rev.name, 0, sizeof info.sw_rev.name);
        // Copies the five characters without a terminator; the memset before supplies it.
        memcpy(info.sw_rev.name, "10PPS", 5);
    }
    rc = host_write_block(fd, PC_GPS_RECEIVER_INFO, &info, sizeof info);
    if (rc != 0)
        kvt_log(LOG_ERR, "Failed to write receiver info back to kernel driver, rc: %i", rc);
}

void init_host_data_blocks(const kvt_cfg_slot *cfg)
{
    host_node node(O_RDONLY);
    if (!node.valid())
        return;
    int fd = node.get();
    update_receiver_info(fd);
    {
        // Held across the three requests, so the host gets records that the updater thread is not
        // replacing at that moment.
        std::lock_guard lock(host_live_mutex);
        host_write_block(fd, PC_GPS_ENABLE_FLAGS, &tsu_cfg.enable_flags, sizeof tsu_cfg.enable_flags);
        host_write_block(fd, PC_GPS_ALL_POUT_INFO, tsu_cfg.pout, sizeof tsu_cfg.pout);
        host_write_cmd(fd, PC_CMD_IRIG_WRITE, &tsu_cfg.irig_info, sizeof tsu_cfg.irig_info);
    }
    host_write_block(fd, PC_GPS_LAN_IF_INFO, &ctrl.lan_if_info, sizeof ctrl.lan_if_info);
    host_write_block(fd, PC_GPS_IP4_SETTINGS, &cfg->network.ip4_settings, sizeof cfg->network.ip4_settings);
    host_write_block(fd, PC_GPS_PTP_CFG, &cfg->global.ptp_cfg_info, sizeof cfg->global.ptp_cfg_info);
    // Starts zeroed, so a limit not set below reaches the host as 0. The three interval kinds
    // share one range, -6 to 6.
    PTP_UC_MASTER_CFG_LIMITS limits{};
    limits.n_supp_master = 1;
    limits.sync_intv_min = limits.ann_intv_min = limits.delay_req_intv_min = -6;
    limits.sync_intv_max = limits.ann_intv_max = limits.delay_req_intv_max = 6;
    host_write_block(fd, PC_GPS_PTP_UC_MASTER_CFG_LIMITS, &limits, sizeof limits);
    // Joins two configuration fields into the indexed record the host expects. In the other
    // direction, apply_host_changes takes over the settings part alone.
    PTP_UC_MASTER_INFO_IDX uc{cfg->global.reserved, cfg->global.uc_master_info};
    host_write_block(fd, PC_GPS_ALL_PTP_UC_MASTER_INFO, &uc, sizeof uc);
}

void send_ptp_state_to_host(const PTP_STATE &state)
{
    host_node node(O_RDONLY);
    if (node.valid())
        host_write_block(node.get(), PC_GPS_PTP_STATE, &state, sizeof state);
}

void deinit_host_status()
{
    host_node node(O_RDONLY | O_NONBLOCK);
    if (!node.valid()) {
        kvt_log(LOG_ERR, "Failed to open PCI handler for deinitialization: %s", strerror(errno));
        return;
    }
    // The PTP state is reset by its own helper and need not be plain zeros, unlike the IPv4 state
    // below.
    kvt_ptp_state cleared;
    kvt_ptp_state_clear(&cleared);
    host_write_block(node.get(), PC_GPS_PTP_STATE, &cleared.ptp_state, sizeof cleared.ptp_state);
    IP4_SETTINGS zero{};
    host_write_block(node.get(), PC_GPS_IP4_STATE, &zero, sizeof zero);
    kvt_log(LOG_INFO, "De-initialized PCI LAN and PTP status");
}

// ---- Host changes ------------------------------------------------------------------------------

int get_ip4_state(IP4_SETTINGS *out)
{
    // An empty interface name in ctrl selects the default LAN interface. VLAN and DHCP are then
    // added from the daemon's own state, even when this call failed, so callers must check the
    // result before using *out.
    int rc = kvt_netif_get_ip4_settings(ctrl.ptp_if_name[0] ? ctrl.ptp_if_name : KVTCTRL_LAN_IF, out);
    if (ctrl.vlan_up) {
        out->flags |= IP4_MSK_VLAN;
        out->vlan_cfg = ctrl.vlan_cfg_in_use;
    }
    if (ctrl.dhcp_client_running)
        out->flags |= IP4_MSK_DHCP;
    return rc;
}

// Bits add up until apply_host_changes clears them: an IPv4 write followed by a PTP write leaves
// 0x03, and both are applied together. It takes no lock and must run on the updater thread.
void mark_host_change(u32 bits)
{
    kept.pending |= bits;
    clock_gettime(CLOCK_REALTIME, &kept.changed_at);
}

int set_tsu_time_from_host(const DRAV_STIME &s)
{
    if (!valid_host_time(s)) {
        kvt_log(LOG_ERR, "Refused invalid host time: 20%02u-%02u-%02u %02u:%02u:%02u.%02u", s.year, s.month, s.mday,
                s.hour, s.min, s.sec, s.sec100);
        return 0;
    }
    tm b{};
    // tm counts years from 1900 and months from 0: host year 24 becomes 124, which is 2024.
    b.tm_year = 100 + s.year;
    b.tm_mon = s.month - 1;
    b.tm_mday = s.mday;
    b.tm_hour = s.hour;
    b.tm_min = s.min;
    b.tm_sec = s.sec;
    // timegm reads the fields as UTC, whatever time zone is set. A second of 60 carries over to
    // second 0 of the next minute.
    long long t = static_cast<long long>(timegm(&b));
    int utc = utc_offset_copy.load();
    // The text of this line prints the microseconds in the nanosecond field.
    kvt_log(LOG_WARNING, "Setting TSU time: %04u-%02u-%02u %02u:%02u:%02u -> %lli.%09li (UTC offs: %+i)",
            2000u + s.year, s.month, s.mday, s.hour, s.min, s.sec, t, static_cast<long>(s.sec100) * 10000L, utc);
    PTP2_Time_T tsu{};
    // The TSU runs ahead of UTC by the offset, while the system clock below gets plain UTC: with t
    // 1000 and an offset of 37 the TSU is set to 1037.
    tsu.seconds_ = static_cast<u64>(t + utc);
    // Hundredths to nanoseconds: 25 gives 250000000 here and 250000 microseconds for the system
    // clock. The largest value, 99, still fits 32 bits.
    tsu.nanoseconds_ = static_cast<u32>(s.sec100) * 10000000u;
    tsu.positive_ = 1;
    // Without an open TSU device this step is skipped, and the system time is still set.
    if (ctrl.tsudev_fd >= 0)
        kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_TIME, &tsu);
    timeval tv{static_cast<time_t>(t), static_cast<suseconds_t>(s.sec100) * 10000};
    kvt_settimeofday(&tv, nullptr);
    return 1;
}

// Reads a batch of codes and fetches the data for each with its own request. Time, time offset,
// serial number and oscillator type take effect at once; the other known codes are kept for
// apply_host_changes.
void handle_host_cmds(int fd, long timeout_us)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{timeout_us / 1000000, timeout_us % 1000000};
    // A timeout and an error both return quietly, so the caller's loop can go on to apply settled
    // changes.
    if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0)
        return;
    u16 codes[20];
    ssize_t n = kvt_dev_read(fd, codes, sizeof codes);
    if (n <= 0)
        return;
    // n counts bytes and a code has two: 6 bytes give 3 codes, and an odd last byte is ignored.
    for (ssize_t i = 0; i < n / 2; ++i) {
        u16 code = codes[i];
        switch (code) {
        case HOST_CMD_SET_TIME: {
            DRAV_STIME s;
            if (host_read_cmd(fd, PC_CMD_TIME, &s, sizeof s) == 0)
                set_tsu_time_from_host(s);
            else
                log_read_failure("command data", PC_CMD_TIME);
            break;
        }
        case HOST_CMD_SET_IRIG:
            // Can read straight into the kept record, because a failed read leaves it unchanged.
            if (host_read_cmd(fd, PC_CMD_IRIG_READ, &kept.irig, sizeof kept.irig) == 0)
                mark_host_change(HOST_CHG_IRIG);
            else
                log_read_failure("command data", PC_CMD_IRIG_READ);
            break;
        case HOST_CMD_TIME_OFFSET: {
            HOST_TIME_OFFSET off;
            if (host_read_cmd(fd, PC_CMD_TIME_OFFSET, &off, sizeof off) == 0) {
                std::lock_guard lock(offset_mutex);
                // A newer offset replaces one the main thread has not yet taken.
                host_offset = off;
                host_offset_set = true;
            } else {
                log_read_failure("command data", PC_CMD_TIME_OFFSET);
            }
            break;
        }
        case HOST_CMD_SET_SERNUM: {
            // A failed read leaves the file as it is: the buffer would hold
            // an earlier command's data.
            char sernum[HOST_SERNUM_LEN + 1] = {};
            // Reads one byte less than the array holds, so the last zero still ends the string.
            if (host_read_cmd(fd, PC_CMD_HOST_SERNUM, sernum, HOST_SERNUM_LEN) == 0)
                save_device_sernum(sernum);
            else
                log_read_failure("command data", PC_CMD_HOST_SERNUM);
            break;
        }
        case HOST_CMD_SET_OSC: {
            RECEIVER_INFO info;
            if (host_read_block(fd, PC_GPS_RECEIVER_INFO, &info, sizeof info) == 0)
                save_osc_cfg(OSC_TYPE_INFO{info.osc_type, info.osc_flags});
            else
                log_read_failure("block", PC_GPS_RECEIVER_INFO);
            break;
        }
        default: {
            // A block-written code: the change counts only once its data was read,
            // so a failed read never applies an old or all-zero block.
            struct target {
                u16 code;
                u32 block;
                void *data;
                size_t size;
                u32 bit;
            };
            // Maps each code to the block to fetch, where to keep it and its change bit. The code
            // and the block can differ: a write of one indexed output or master makes the whole
            // set be read again.
            const target targets[] = {
                {HOST_CMD_BLOCK_WRITTEN(PC_GPS_ENABLE_FLAGS), PC_GPS_ENABLE_FLAGS, &kept.enable_flags,
                 sizeof kept.enable_flags, HOST_CHG_ENABLE_FLAGS},
                {HOST_CMD_BLOCK_WRITTEN(PC_GPS_POUT_SETTINGS_IDX), PC_GPS_ALL_POUT_INFO, kept.pout, sizeof kept.pout,
                 HOST_CHG_POUT},
                {HOST_CMD_BLOCK_WRITTEN(PC_GPS_IP4_SETTINGS), PC_GPS_IP4_SETTINGS, &kept.ip4, sizeof kept.ip4,
                 HOST_CHG_IP4},
                {HOST_CMD_BLOCK_WRITTEN(PC_GPS_PTP_CFG), PC_GPS_PTP_CFG, &kept.ptp_cfg, sizeof kept.ptp_cfg,
                 HOST_CHG_PTP_CFG},
                {HOST_CMD_BLOCK_WRITTEN(PC_GPS_PTP_UC_MASTER_SETTINGS_IDX), PC_GPS_ALL_PTP_UC_MASTER_INFO,
                 &kept.uc_master, sizeof kept.uc_master, HOST_CHG_UC_MASTER},
            };
            const target *hit = nullptr;
            for (const target &t : targets)
                if (t.code == code)
                    hit = &t;
            if (hit == nullptr) {
                kvt_log(LOG_WARNING, "*** PCI cmd code 0x%04X not handled", code);
                break;
            }
            u8 buf[KVTCLOCK_MAX_DATA];
            if (host_read_block(fd, hit->block, buf, hit->size) == 0) {
                memcpy(hit->data, buf, hit->size);
                mark_host_change(hit->bit);
            } else {
                log_read_failure("block", hit->block);
            }
            break;
        }
        }
    }
}

void apply_host_changes()
{
    if (kept.pending == 0)
        return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The nanosecond part may be negative and still adds up: from 9.8 s to 10.1 s is 1 s minus 0.7
    // s, so 0.3 s.
    double age = static_cast<double>(now.tv_sec - kept.changed_at.tv_sec) +
                 static_cast<double>(now.tv_nsec - kept.changed_at.tv_nsec) / 1e9;
    // A negative age means the wall clock was set back, as a host time command can do. The changes
    // are then applied at once instead of waiting for the clock to catch up.
    if (age >= 0.0 && age <= HOST_CHANGE_SETTLE_S)
        return;
    const u32 bits = kept.pending;
    kvt_cfg_slot *cfg = ctrl_cfg();
    if (bits & HOST_CHG_IP4) {
        cfg->network.ip4_settings = kept.ip4;
        kvt_cfg_save_network(0, nullptr);
    }
    // Both PTP parts live in the global record, so one save covers them.
    if (bits & (HOST_CHG_PTP_CFG | HOST_CHG_UC_MASTER)) {
        if (bits & HOST_CHG_PTP_CFG)
            cfg->global.ptp_cfg_info.settings = kept.ptp_cfg;
        if (bits & HOST_CHG_UC_MASTER)
            cfg->global.uc_master_info.settings = kept.uc_master.info.settings;
        kvt_cfg_save_global(0, nullptr);
    }
    // Raised after the settings are stored, so whoever sees the flag finds the new values. A
    // network change takes precedence: with bits 0x03 network_changed is set and ptp_changed is
    // not.
    if (bits & HOST_CHG_IP4)
        ctrl.network_changed = 1;
    else if (bits & (HOST_CHG_PTP_CFG | HOST_CHG_UC_MASTER))
        ctrl.ptp_changed = 1;
    if (bits & (HOST_CHG_ENABLE_FLAGS | HOST_CHG_POUT | HOST_CHG_IRIG)) {
        // The IRIG result is copied out under the lock and sent after its release, so the main
        // thread does not wait for that call.
        bool send_irig = false;
        IRIG_SETTINGS irig{};
        {
            std::lock_guard lock(host_live_mutex);
            if (bits & HOST_CHG_ENABLE_FLAGS)
                tsu_cfg.enable_flags = kept.enable_flags;
            if (bits & HOST_CHG_POUT)
                memcpy(tsu_cfg.pout, kept.pout, sizeof tsu_cfg.pout);
            if (bits & HOST_CHG_IRIG) {
                const IRIG_SETTINGS &want = kept.irig.settings;
                const IRIG_SETTINGS &live = tsu_cfg.irig_info.settings;
                if (want.icode != live.icode || want.flags != live.flags) {
                    // The same check as a load of the file: a code the TSU
                    // does not support keeps the current one.
                    if (want.icode >= N_ICODE_TX || (tsu_cfg.irig_info.supp_codes & (1u << want.icode)) == 0) {
                        kvt_log(LOG_WARNING, "IRIG code %u from PCI host not supported, keeping %u", want.icode,
                                live.icode);
                        // The flags are still taken over, so the TSU gets the current code with
                        // the new flags.
                        tsu_cfg.irig_info.settings.flags = want.flags;
                    } else {
                        tsu_cfg.irig_info.settings = want;
                    }
                    irig = tsu_cfg.irig_info.settings;
                    send_irig = true;
                }
            }
        }
        if (send_irig)
            set_irig_settings(irig);
        save_tsu_config();
    }
    // Safe to clear as a whole: the bits are set on this same thread, so none can arrive in
    // between.
    kept.pending = 0;
}

void set_host_utc_offset(int utc_offset)
{
    utc_offset_copy = utc_offset;
}

// Hands out each stored offset once; further calls return 0 until the host sends another.
int take_host_time_offset(HOST_TIME_OFFSET *out)
{
    std::lock_guard lock(offset_mutex);
    if (!host_offset_set)
        return 0;
    *out = host_offset;
    host_offset_set = false;
    return 1;
}

void reset_host_link()
{
    memset(&kept, 0, sizeof kept);
    // An address that a real state is not expected to hold, so the first pass of the thread
    // publishes the IPv4 state.
    kept.ip4_state_sent.ip_addr = 0xFFFFFFFFu;
    std::lock_guard lock(offset_mutex);
    host_offset = {};
    host_offset_set = false;
}

void *pci_updater_thread(void *)
{
    kvt_register_thread("PCI updater");
    reset_host_link();
    host_node node(O_RDONLY);
    if (!node.valid()) {
        kvt_log(LOG_ERR, "Unable to obtain file handle in PCI updater");
        return nullptr;
    }
    while (!kvt_stop_flag) {
        IP4_SETTINGS state{};
        // A state that could not be read is skipped and tried again on the next pass.
        if (get_ip4_state(&state) == 0 && memcmp(&state, &kept.ip4_state_sent, sizeof state) != 0) {
            host_write_block(node.get(), PC_GPS_IP4_STATE, &state, sizeof state);
            kept.ip4_state_sent = state;
        }
        // The wait of half a second bounds how late the stop flag and settled changes are noticed.
        // With a quiet host, a change is too young on the pass after about 0.5 s and is applied on
        // the one after about 1.0 s.
        handle_host_cmds(node.get(), 500000);
        apply_host_changes();
    }
    return nullptr;
}
