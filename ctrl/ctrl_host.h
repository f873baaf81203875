#pragma once
// kvtctrl's host link over /dev/kvtclock0: the blocks published for the PCI
// host, its command codes read by the "PCI updater" thread, and the host
// changes handed to the main thread.
#include "kvt_cfg.h"
#include "kvt_host_blocks.h"
#include "kvtptp.h"

#include <cstddef>
#include <mutex>

inline constexpr const char *KVTCLOCK_NODE = "/dev/kvtclock0";

// Host change bits of the pending-change word.
enum {
    HOST_CHG_IP4 = 0x01,
    HOST_CHG_PTP_CFG = 0x02,
    HOST_CHG_UC_MASTER = 0x04,
    HOST_CHG_ENABLE_FLAGS = 0x08,
    HOST_CHG_POUT = 0x10,
    HOST_CHG_IRIG = 0x20,
};

// How long a burst of host writes settles before it is applied.
inline constexpr double HOST_CHANGE_SETTLE_S = 0.6;

// The live output, enable and IRIG records of the TSU configuration are
// replaced by the "PCI updater" thread and read each second by the main
// thread: both take this lock, so no second sees a half-replaced record.
extern std::mutex host_live_mutex;

// ---- Requests on the node -------------------------------------------------------
// One request with the 12-byte header → the ioctl's result (0, or -1 with
// errno). A read copies the returned data into data only on success; size must
// not exceed KVTCLOCK_MAX_DATA.
int host_write_block(int fd, u32 code, const void *data, size_t size);
int host_read_block(int fd, u32 code, void *data, size_t size);
int host_write_cmd(int fd, u32 code, const void *data, size_t size);
int host_read_cmd(int fd, u32 code, void *data, size_t size);

// ---- Start-up and exit ------------------------------------------------------------
// Serial number and oscillator type for the host, before the daemonisation →
// 0, or errno when the node cannot be opened.
int init_host_settings();
void send_sernum_to_host(int fd);
void send_osc_type_to_host(int fd);
// /config/osc → 0, or errno (ENOENT: no file).
int load_osc_cfg(OSC_TYPE_INFO *out);
int save_osc_cfg(const OSC_TYPE_INFO &osc);
// The name of an oscillator type; "[unknown]" above 10.
const char *osc_type_name(unsigned type);
// /config/device_sernum: the first 16 characters of its first line → 1, 0 none.
int load_device_sernum(char out[HOST_SERNUM_LEN + 1]);
int save_device_sernum(const char *text);
// The LAN interface block of name: type, flags and the interface's MAC.
void setup_lan_if_info(LAN_IF_INFO *block, const char *name);
void update_receiver_info(int fd);
// The start-up blocks of the configuration for the host.
void init_host_data_blocks(const kvt_cfg_slot *cfg);
// Block 25, on a node opened for this one write.
void send_ptp_state_to_host(const PTP_STATE &state);
// The cleared PTP state and a zero IPv4 state for the host, at exit.
void deinit_host_status();

// ---- The "PCI updater" thread -------------------------------------------------------
int get_ip4_state(IP4_SETTINGS *out);
void mark_host_change(u32 bits);
// Waits up to timeout_us for host command codes and handles them.
void handle_host_cmds(int fd, long timeout_us);
// Applies the pending host changes once the last is older than the settle time.
void apply_host_changes();
// → 1 the host's time was valid and the TSU and system time were set, 0 refused.
int set_tsu_time_from_host(const DRAV_STIME &s);
// Body of the "PCI updater" thread; it ends at the stop flag.
void *pci_updater_thread(void *argument);

// The host's latest time offset, when one arrived since the last call → 1
// (copied into *out, the flag cleared), else 0.
int take_host_time_offset(HOST_TIME_OFFSET *out);
// The UTC offset of this second's PTP state, for the host's time (set by the
// main thread, read by the "PCI updater").
void set_host_utc_offset(int utc_offset);

// Forgets the kept host blocks and changes (tests; the start of the thread).
void reset_host_link();
