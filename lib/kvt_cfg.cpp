/*
 * Keeps each device's PTP and network settings in two forms, a binary slot and a table of text
 * values, and moves them to and from two key:value files on flash. A load lays the file's keys
 * over the starting values, converts them to the slot and stores the text. kvt_cfg_save_global and
 * kvt_cfg_save_network start from the slot and replace the text; the _text saves first rebuild the
 * slot from the text. A save before the matching load returns -1. The lock in device_store covers
 * the text only.
 */
#include "kvt_cfg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "kvt_conv.h"
#include "kvt_fd.h"
#include "kvt_file.h"
#include "kvt_log.h"
#include "kvt_names.h"
#include "kvt_proc.h"

namespace {

const char *const global_file_name = "ptp2_global_configuration";
const char *const network_file_name = "ptp2_network_configuration";

const char global_header[] = "#-----------------------\n"
                             "#     PTP2 Global       \n"
                             "#  Configuration File   \n"
                             "#-----------------------\n";
const char network_header[] = "#-----------------------\n"
                              "#     PTP2 Network      \n"
                              "#  Configuration File   \n"
                              "#-----------------------\n";
// sizeof counts the terminating NUL, hence the minus 1: four lines of 25 characters, newline
// included, make 100. A header edit that changes the length stops the build.
static_assert(sizeof global_header - 1 == 100 && sizeof network_header - 1 == 100, "100-byte headers");

// An extra settings file laid over the global one at load and deleted after the merged result is
// saved; label only serves the log messages.
struct profile_file {
    const char *name;
    const char *label;
};
// Imported in this order, so the unicast profile has the last word.
const profile_file profile_files[] = {
    {"ptp2_profile_default", "default config"},
    {"ptp2_profile_unicast", "unicast profile"},
};

// Read anew each time a default path is built, so a change applies to the next load or save and
// not to settings already loaded.
std::string config_dir = "/config";

// The slot is the binary form that saves render from, and the two loaded flags keep a save from
// writing a slot that no load has filled. The initial intervals equal those of
// kvt_cfg_global_default.
struct device_store {
    std::mutex lock; // guards text against readers on other threads
    kvt_cfg_text text;
    kvt_cfg_slot slot;
    int global_loaded = 0;
    int network_loaded = 0;
    // The PTP intervals as the file last held them (sync, announce, delay request).
    i16 file_intervals[3] = {0, 1, 3};
};
device_store devices[KVT_CFG_N_DEVICES];
// When 0, the stored text is not updated. Loads and binary saves still work, because they convert
// through a temporary text of their own.
int keep_text = 1;

// The range check for every device number that comes from a caller: null here turns into -1, or a
// null slot, in the public functions.
device_store *device(int dev)
{
    if (dev < 0 || dev >= KVT_CFG_N_DEVICES)
        return nullptr;
    return &devices[dev];
}

// Texts of the labels in a conversion: every key goes through the table.
char *value_of(kvt_cfg_text *text, kvt_cfg_label label)
{
    return text->value[label];
}
const char *value_of(const kvt_cfg_text *text, kvt_cfg_label label)
{
    return text->value[label];
}
// An empty or non-numeric value reads as 0, so a key that is missing from both file and defaults
// becomes 0 in the binary record.
long int_of(const kvt_cfg_text *text, kvt_cfg_label label)
{
    return kvt_cfg_text_to_int(value_of(text, label));
}
int bool_of(const kvt_cfg_text *text, kvt_cfg_label label)
{
    return kvt_cfg_text_to_bool(value_of(text, label));
}
void set_int(kvt_cfg_text *text, kvt_cfg_label label, long v)
{
    kvt_cfg_int_to_text(value_of(text, label), v);
}
void set_bool(kvt_cfg_text *text, kvt_cfg_label label, long v)
{
    kvt_cfg_bool_to_text(value_of(text, label), v);
}
// A dotted quad; 0 for an empty or malformed value.
u32 ip4_of(const kvt_cfg_text *text, kvt_cfg_label label)
{
    u32 addr = 0;
    if (kvt_str_to_ip4(&addr, value_of(text, label)) < 0)
        addr = 0;
    return addr;
}
// "0.0.0.0" for address 0.
void set_ip4(kvt_cfg_text *text, kvt_cfg_label label, u32 addr)
{
    kvt_ip4_to_str(value_of(text, label), KVT_CFG_VALUE_LEN, &addr, nullptr);
}
// Copies at most max characters of a field that need not be terminated.
void set_text(kvt_cfg_text *text, kvt_cfg_label label, const char *src, size_t max)
{
    char *dst = value_of(text, label);
    size_t n = strnlen(src, max);
    // The second limit, for fields longer than a value: one byte is kept for the NUL. The rest of
    // the value is zeroed, so nothing of a longer earlier value remains.
    if (n > KVT_CFG_VALUE_LEN - 1)
        n = KVT_CFG_VALUE_LEN - 1;
    memcpy(dst, src, n);
    memset(dst + n, 0, KVT_CFG_VALUE_LEN - n);
}
// Copies a value into a binary text field of size bytes, terminated.
void copy_field(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memset(dst, 0, size);
    memcpy(dst, src, n);
}

// The largest numbers that fit vlan_cfg: 12 bits for the ID and 3 bits for the priority.
const int vlan_id_max = 4095;
const int vlan_priority_max = 7;

u32 flag_bit(int bit)
{
    return static_cast<u32>(PTP_CFG_MSK(bit));
}

// A given path wins as it stands; only null selects the name inside the config directory.
std::string path_or_default(const char *path, const char *name)
{
    if (path != nullptr)
        return path;
    return config_dir + "/" + name;
}

// A zeroed table makes every value an empty string, so keys that a parse does not find read as 0
// or as empty text.
std::unique_ptr<kvt_cfg_text> new_text()
{
    auto text = std::make_unique<kvt_cfg_text>();
    memset(text.get(), 0, sizeof *text);
    return text;
}

// Replaces the stored values of one group of keys.
void store_text(device_store *d, const kvt_cfg_text &text, int first, int count)
{
    if (!keep_text)
        return;
    std::lock_guard<std::mutex> guard(d->lock);
    memcpy(d->text.value[first], text.value[first], sizeof(kvt_cfg_value) * count);
}

// Writes each key as a help line starting with '#', then key:value and a blank line;
// kvt_cfg_read_line skips the first and the last when reading back. keys[i] and value[i] must
// belong to the same label, as the index is shared.
void render_keys(std::string &out, const char *header, const kvt_cfg_text &text, int first, int count)
{
    out += header;
    for (int i = first; i < first + count; ++i) {
        out += "# ";
        out += kvt_cfg_keys[i].help;
        out += '\n';
        out += kvt_cfg_keys[i].text;
        out += ':';
        out += text.value[i];
        out += "\n\n";
    }
}

enum cfg_file { GLOBAL_FILE, NETWORK_FILE };

// The remount-wrapped write of one file from a rendered text; profiles that
// led to this save are deleted once the new file is in place.
int save_rendered(int dev, cfg_file which, const std::string &path, const kvt_cfg_text &text,
                  const std::vector<std::string> &imported)
{
    std::string content;
    if (which == GLOBAL_FILE)
        render_keys(content, global_header, text, 0, KVT_CFG_N_GLOBAL_KEYS);
    else
        render_keys(content, network_header, text, KVT_CFG_FIRST_NETWORK_KEY, KVT_CFG_N_NETWORK_KEYS);
    const char *what = which == GLOBAL_FILE ? "global" : "net";
    // The flash is writable only from here to the kvt_remount_flash_ro below. There must be no
    // return in between, or it would stay writable.
    kvt_remount_flash_rw();
    int rc = kvt_file_write_atomic(path.c_str(), content.data(), content.size());
    // Taken at once, because the logging calls that follow may change errno.
    int err = errno;
    if (rc == -1)
        kvt_log(LOG_ERR, "Failed to open %s cfg file %s for device #%i, errno: %i", what, path.c_str(), dev, err);
    else if (rc != 0)
        kvt_log(LOG_ERR, "Failed to write %s cfg file %s for device #%i, errno: %i", what, path.c_str(), dev, err);
    // The profiles go only after their content is in the new file. After a failed write they stay,
    // so the next load imports them again and no setting is lost.
    if (rc == 0) {
        // imported holds path and label in turn, so the loop steps by two and i + 1 is the label
        // of path i.
        for (size_t i = 0; i + 1 < imported.size(); i += 2) {
            if (unlink(imported[i].c_str()) == 0)
                kvt_log(LOG_INFO, "Deleted old %s file %s", imported[i + 1].c_str(), imported[i].c_str());
            else
                kvt_log(LOG_WARNING, "Failed to delete old %s file %s: %s", imported[i + 1].c_str(),
                        imported[i].c_str(), strerror(errno));
        }
    } else if (!imported.empty()) {
        kvt_log(LOG_WARNING, "Keeping the imported profile files for the next start");
    }
    kvt_remount_flash_ro();
    return rc == 0 ? 0 : -1;
}

// The PTP intervals live in both the PTP settings and the unicast-master
// settings, and one key each carries them. The host changes either record;
// the one that differs from what the file holds is the change, and both
// records take it (the unicast master's, as the text renders it, when both
// changed). So a host change reaches the file and, through it, the daemon.
void reconcile_intervals(device_store *d)
{
    PTP_CFG_SETTINGS &ps = d->slot.global.ptp_cfg_info.settings;
    PTP_UC_MASTER_SETTINGS &uc = d->slot.global.uc_master_info.settings;
    i16 p[3] = {ps.sync_intv, ps.ann_intv, ps.delay_req_intv};
    i16 u[3] = {uc.sync_intv, uc.ann_intv, uc.delay_req_intv};
    for (int i = 0; i < 3; ++i) {
        // The PTP record's value is taken only when it alone moved. In the other cases the unicast
        // master's value stands, which includes the case where neither moved.
        if (p[i] != d->file_intervals[i] && u[i] == d->file_intervals[i])
            u[i] = p[i];
        else
            p[i] = u[i];
        d->file_intervals[i] = u[i];
    }
    ps.sync_intv = uc.sync_intv = u[0];
    ps.ann_intv = uc.ann_intv = u[1];
    ps.delay_req_intv = uc.delay_req_intv = u[2];
}

// Sets the base that reconcile_intervals compares with. If it stayed at 0 after loading sync -2, a
// host change of the PTP record to -1 would look like a change in both records, and the old -2
// would win.
void remember_intervals(device_store *d)
{
    const PTP_UC_MASTER_SETTINGS &uc = d->slot.global.uc_master_info.settings;
    d->file_intervals[0] = uc.sync_intv;
    d->file_intervals[1] = uc.ann_intv;
    d->file_intervals[2] = uc.delay_req_intv;
}

// The common end of plain global saves and of the save that follows an import: align the
// intervals, render the slot to text, store the text, write the file. imported lists the profile
// files to delete on success and is empty otherwise.
int save_global(int dev, const char *path, const std::vector<std::string> &imported)
{
    device_store *d = device(dev);
    if (d == nullptr)
        return -1;
    if (!d->global_loaded) {
        kvt_log(LOG_ERR, "Routine to save global cfg called before cfg has been loaded");
        return -1;
    }
    // Must come before the conversion to text, since both records write the same three interval
    // keys there.
    reconcile_intervals(d);
    auto text = new_text();
    kvt_cfg_global_to_text(&d->slot.global, text.get());
    store_text(d, *text, 0, KVT_CFG_N_GLOBAL_KEYS);
    return save_rendered(dev, GLOBAL_FILE, path_or_default(path, global_file_name), *text, imported);
}

// Returns a string of its own, so callers may pass its c_str() straight into a call: the temporary
// lives until that call returns.
std::string dir_path(const char *dir, const char *name)
{
    char buf[512];
    kvt_path_join(buf, sizeof buf, dir, name);
    return buf;
}

} // namespace

// ---- Paths ------------------------------------------------------------------

void kvt_cfg_set_config_dir(const char *dir)
{
    config_dir = dir != nullptr ? dir : "/config";
}

// The pointer is good until the next kvt_cfg_set_config_dir, which may move the string's storage.
const char *kvt_cfg_config_dir()
{
    return config_dir.c_str();
}

int kvt_config_path(char *dst, size_t size, const char *name)
{
    return kvt_path_join(dst, size, config_dir.c_str(), name);
}

// ---- Value helpers ----------------------------------------------------------

int kvt_cfg_int_to_text(char *value, long v)
{
    return snprintf(value, KVT_CFG_VALUE_LEN, "%li", v);
}

// Decimal only, and what follows the digits is ignored: "12abc" gives 12, "0x10" gives 0, and text
// without a leading number gives 0. Numbers beyond long are held at its limits by strtol.
long kvt_cfg_text_to_int(const char *value)
{
    return strtol(value, nullptr, 10);
}

int kvt_cfg_bool_to_text(char *value, long v)
{
    return snprintf(value, KVT_CFG_VALUE_LEN, "%s", v != 0 ? "1" : "0");
}

// True is any number but 0, so "2" is 1, while words such as "yes" or "on" read as 0.
int kvt_cfg_text_to_bool(const char *value)
{
    return kvt_cfg_text_to_int(value) != 0 ? 1 : 0;
}

int kvt_cfg_ip4_to_text(char *value, u32 addr)
{
    if (addr == 0) {
        memset(value, 0, KVT_CFG_VALUE_LEN);
        return 0;
    }
    return kvt_ip4_to_str(value, KVT_CFG_VALUE_LEN, &addr, nullptr);
}

// ---- Text helpers -----------------------------------------------------------

char *kvt_str_trim_trailing_ctrl(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) < 32)
        s[--n] = '\0';
    return s;
}

// Here spaces count too. The text moves to the front of the same buffer, so the returned pointer
// is s itself and stays valid as the start of the caller's array.
char *kvt_str_trim_leading_space(char *s)
{
    size_t skip = 0;
    while (s[skip] != '\0' && static_cast<unsigned char>(s[skip]) <= 32)
        ++skip;
    // Source and target overlap, which memmove allows; the + 1 brings the NUL along.
    if (skip > 0)
        memmove(s, s + skip, strlen(s + skip) + 1);
    return s;
}

// " ab \r\n" becomes "ab ": the tail is cut back to the last space, then the front is stripped.
char *kvt_str_trim(char *s)
{
    return kvt_str_trim_leading_space(kvt_str_trim_trailing_ctrl(s));
}

// ---- Roles --------------------------------------------------------------------

int kvt_ptp_role_from_mode(int mode, int slave)
{
    switch (mode) {
    case 0:
        return slave ? PTP_ROLE_MULTICAST_SLAVE : PTP_ROLE_MULTICAST_MASTER;
    case 1:
        return slave ? PTP_ROLE_UNICAST_SLAVE : PTP_ROLE_UNICAST_MASTER;
    case 2:
        return PTP_ROLE_MULTICAST_AUTO;
    default:
        return PTP_ROLE_MULTICAST_SLAVE;
    }
}

// The reverse for writing the file. The slave flag relies on the two slave roles being numbered 0
// and 1; renumbering the roles would break it.
void kvt_ptp_role_to_mode(int role, int *mode, int *slave)
{
    if (role == PTP_ROLE_MULTICAST_SLAVE || role == PTP_ROLE_MULTICAST_MASTER)
        *mode = 0;
    else if (role == PTP_ROLE_UNICAST_SLAVE || role == PTP_ROLE_UNICAST_MASTER)
        *mode = 1;
    else
        *mode = 2;
    *slave = role < 2 ? 1 : 0;
}

// Looks up the capability bit of each role in supp_flags, so supp_flags must be filled before any
// role is checked.
int kvt_ptp_role_supported(int role, const PTP_CFG_INFO *cfg_info)
{
    const u32 f = cfg_info->supp_flags;
    auto has = [f](int bit) { return (f & flag_bit(bit)) != 0; };
    switch (role) {
    case PTP_ROLE_MULTICAST_SLAVE:
        // The multicast slave has a second bit that says whether its capability bit counts. With
        // that bit clear the role is supported, so a record with supp_flags 0 supports this role
        // and no other.
        return !has(PTP_CFG_SUPP_MCAST_SLAVE_FLAG) || has(PTP_CFG_CAN_BE_MULTICAST_SLAVE);
    case PTP_ROLE_UNICAST_SLAVE:
        return has(PTP_CFG_CAN_BE_UNICAST_SLAVE);
    case PTP_ROLE_MULTICAST_MASTER:
        return has(PTP_CFG_CAN_BE_MULTICAST_MASTER);
    case PTP_ROLE_UNICAST_MASTER:
        return has(PTP_CFG_CAN_BE_UNICAST_MASTER);
    case PTP_ROLE_MULTICAST_AUTO:
        return has(PTP_CFG_CAN_BE_MULTICAST_AUTO);
    case PTP_ROLE_BOTH_MASTER:
        return has(PTP_CFG_CAN_BE_BOTH_MASTER);
    case PTP_ROLE_NTP_SERVER:
        return has(PTP_CFG_NTP_HW_TS_MASTER);
    case PTP_ROLE_NTP_CLIENT:
        return has(PTP_CFG_NTP_HW_TS_SLAVE);
    case PTP_ROLE_TIME_MONITOR:
        return has(PTP_CFG_CAN_BE_TIME_MONITOR);
    // Role numbers outside the list are unsupported and so get replaced by the callers' fallback.
    default:
        return 0;
    }
}

// Returns 1 when it replaced the role, which tells kvt_cfg_load_global to write the corrected
// settings back to the file.
int kvt_cfg_check_ptp_role(kvt_global_cfg *global)
{
    PTP_CFG_INFO &info = global->ptp_cfg_info;
    if (kvt_ptp_role_supported(info.settings.ptp_role, &info))
        return 0;
    kvt_log(LOG_WARNING, "Checking config: configured PTP role %s not supported. Falling back to %s",
            kvt_ptp_role_name(info.settings.ptp_role), kvt_ptp_role_name(PTP_ROLE_MULTICAST_SLAVE));
    info.settings.ptp_role = PTP_ROLE_MULTICAST_SLAVE;
    return 1;
}

// ---- Defaults -------------------------------------------------------------------

void kvt_cfg_uc_master_default(PTP_UC_MASTER_INFO *uc)
{
    memset(uc, 0, sizeof *uc);
    PTP_UC_MASTER_SETTINGS &s = uc->settings;
    copy_field(s.gm_host, sizeof s.gm_host, "0.0.0.0");
    // All ones in clock identity and port number is the PTP wildcard, which matches any clock and
    // any port.
    memset(s.gm_clock_id, 0xFF, sizeof s.gm_clock_id);
    s.gm_port_id = 0xFFFF;
    // PTP gives message intervals as powers of two in seconds: 0 is one second, 1 is two seconds
    // and 3 is eight seconds.
    s.sync_intv = 0;
    s.ann_intv = 1;
    s.delay_req_intv = 3;
    s.message_duration = 60;
}

// Fills the capabilities as well as the settings. The conversion from text checks the role against
// supp_flags, so this has to run before kvt_cfg_text_to_global on a fresh record.
void kvt_cfg_global_default(kvt_global_cfg *global)
{
    // Fields not set below stay 0, among them the role, the domain number and the delay mechanism.
    memset(global, 0, sizeof *global);
    PTP_CFG_INFO &info = global->ptp_cfg_info;
    PTP_CFG_SETTINGS &s = info.settings;
    s.nw_prot = PTP_NW_PROT_UDP_IPV4;
    s.priority_1 = 128;
    s.priority_2 = 128;
    s.dflt_clk_class_unsync_cold = 52;
    s.dflt_clk_class_unsync_warm = 7;
    s.dflt_clk_class_sync_cold = 6;
    s.dflt_clk_class_sync_warm = 6;
    s.ann_rcpt_timeout = 3;
    s.sync_intv = 0;
    s.ann_intv = 1;
    s.delay_req_intv = 3;
    info.ptp_proto_version = 2;
    // As powers of two these limits run from 1/64 second to 64 seconds.
    info.sync_intv_min = info.ann_intv_min = info.delay_req_intv_min = -6;
    info.sync_intv_max = info.ann_intv_max = info.delay_req_intv_max = 6;
    info.supp_flags = KVT_CFG_SUPP_FLAGS;
    // The next three are bit sets with one bit per item in their comments: 0x0A sets bits 1 and 3,
    // 6 sets bits 1 and 2, and 3 sets bits 0 and 1.
    info.supp_nw_prot = 0x0A;   // UDP/IPv4 and IEEE 802.3
    info.supp_opt_ext = 6;      // power and telecom profiles
    info.supp_delay_mech = 3;   // E2E and P2P
    kvt_cfg_uc_master_default(&global->uc_master_info);
}

// ---- Text to binary and back, global ----------------------------------------------

void kvt_cfg_text_to_ptp_settings(const kvt_cfg_text *text, PTP_CFG_INFO *info)
{
    PTP_CFG_SETTINGS &s = info->settings;
    memset(&s, 0, sizeof s);
    s.nw_prot = static_cast<u16>(int_of(text, KVT_G05_NW_PROT));
    s.selected_presets = static_cast<u8>(int_of(text, KVT_G31_SELECTED_PROFILE));
    s.domain_number = static_cast<u8>(int_of(text, KVT_G04_DOMAIN_NUMBER));
    s.delay_mech = static_cast<u8>(int_of(text, KVT_G02_DELAY_MECH));
    s.priority_1 = static_cast<u8>(int_of(text, KVT_G11_PRIORITY_1));
    s.priority_2 = static_cast<u8>(int_of(text, KVT_G12_PRIORITY_2));
    s.dflt_clk_class_unsync_cold = static_cast<u8>(int_of(text, KVT_G09_CLK_CLASS_UNSYNC_COLD));
    s.dflt_clk_class_unsync_warm = static_cast<u8>(int_of(text, KVT_G10_CLK_CLASS_UNSYNC_WARM));
    s.dflt_clk_class_sync_cold = static_cast<u8>(int_of(text, KVT_G07_CLK_CLASS_SYNC_COLD));
    s.dflt_clk_class_sync_warm = static_cast<u8>(int_of(text, KVT_G08_CLK_CLASS_SYNC_WARM));
    s.ann_rcpt_timeout = static_cast<u8>(int_of(text, KVT_G32_ANN_RCPT_TIMEOUT));
    s.opt_ext = static_cast<u8>(int_of(text, KVT_G19_FEATURE_PRESETS));
    s.sync_intv = static_cast<i16>(int_of(text, KVT_G13_SYNC_INTV));
    s.ann_intv = static_cast<i16>(int_of(text, KVT_G14_ANN_INTV));
    s.delay_req_intv = static_cast<i16>(int_of(text, KVT_G15_DELAY_REQ_INTV));
    // The flags start at 0 from the memset, so a key that is 0 or missing leaves its bit clear.
    if (bool_of(text, KVT_G06_TIMESCALE))
        s.flags |= flag_bit(PTP_CFG_TIME_SCALE_IS_PTP);
    if (bool_of(text, KVT_G03_V1_HW_COMPAT))
        s.flags |= flag_bit(PTP_CFG_V1_HW_COMPAT);
    if (bool_of(text, KVT_G33_ONE_STEP))
        s.flags |= flag_bit(PTP_CFG_ONE_STEP_MASTER);
    if (bool_of(text, KVT_G34_MGMT_MSGS_DISABLED))
        s.flags |= flag_bit(PTP_CFG_MNGMNT_MSGS_DISB);
    // The file has no key for the role itself; it comes from the mode and the slave flag together,
    // mode 1 with slave 1 being the unicast slave.
    int role = kvt_ptp_role_from_mode(static_cast<int>(int_of(text, KVT_G00_PTP_MODE)),
                                      bool_of(text, KVT_G01_PTP_IS_SLAVE));
    if (!kvt_ptp_role_supported(role, info)) {
        kvt_log(LOG_WARNING, "Configured PTP role %s not supported. Falling back to %s", kvt_ptp_role_name(role),
                kvt_ptp_role_name(PTP_ROLE_MULTICAST_SLAVE));
        role = PTP_ROLE_MULTICAST_SLAVE;
    }
    s.ptp_role = static_cast<u8>(role);
}

// Writes the keys that kvt_cfg_text_to_ptp_settings reads. A field added to one of the two needs
// its line in the other, or it is lost on the way through the file.
void kvt_cfg_ptp_settings_to_text(const PTP_CFG_INFO *info, kvt_cfg_text *text)
{
    const PTP_CFG_SETTINGS &s = info->settings;
    set_int(text, KVT_G05_NW_PROT, s.nw_prot);
    set_int(text, KVT_G31_SELECTED_PROFILE, s.selected_presets);
    set_int(text, KVT_G04_DOMAIN_NUMBER, s.domain_number);
    set_int(text, KVT_G02_DELAY_MECH, s.delay_mech);
    int mode = 0;
    int slave = 0;
    kvt_ptp_role_to_mode(s.ptp_role, &mode, &slave);
    set_int(text, KVT_G00_PTP_MODE, mode);
    set_int(text, KVT_G01_PTP_IS_SLAVE, slave);
    set_int(text, KVT_G11_PRIORITY_1, s.priority_1);
    set_int(text, KVT_G12_PRIORITY_2, s.priority_2);
    set_int(text, KVT_G09_CLK_CLASS_UNSYNC_COLD, s.dflt_clk_class_unsync_cold);
    set_int(text, KVT_G10_CLK_CLASS_UNSYNC_WARM, s.dflt_clk_class_unsync_warm);
    set_int(text, KVT_G07_CLK_CLASS_SYNC_COLD, s.dflt_clk_class_sync_cold);
    set_int(text, KVT_G08_CLK_CLASS_SYNC_WARM, s.dflt_clk_class_sync_warm);
    set_int(text, KVT_G32_ANN_RCPT_TIMEOUT, s.ann_rcpt_timeout);
    set_int(text, KVT_G19_FEATURE_PRESETS, s.opt_ext);
    set_int(text, KVT_G13_SYNC_INTV, s.sync_intv);
    set_int(text, KVT_G14_ANN_INTV, s.ann_intv);
    set_int(text, KVT_G15_DELAY_REQ_INTV, s.delay_req_intv);
    // set_bool only tests for non-zero, so the masked bit can be passed without shifting it down.
    set_bool(text, KVT_G06_TIMESCALE, s.flags & flag_bit(PTP_CFG_TIME_SCALE_IS_PTP));
    set_bool(text, KVT_G03_V1_HW_COMPAT, s.flags & flag_bit(PTP_CFG_V1_HW_COMPAT));
    set_bool(text, KVT_G33_ONE_STEP, s.flags & flag_bit(PTP_CFG_ONE_STEP_MASTER));
    set_bool(text, KVT_G34_MGMT_MSGS_DISABLED, s.flags & flag_bit(PTP_CFG_MNGMNT_MSGS_DISB));
}

// Takes the three intervals from the same keys as the PTP settings, so after a conversion from
// text both records agree.
void kvt_cfg_text_to_uc_master(const kvt_cfg_text *text, PTP_UC_MASTER_INFO *uc)
{
    PTP_UC_MASTER_SETTINGS &s = uc->settings;
    memset(&s, 0, sizeof s);
    const char *host = value_of(text, KVT_G18_UC_GM_HOST);
    if (strnlen(host, KVT_CFG_VALUE_LEN) > sizeof s.gm_host - 1)
        kvt_log(LOG_WARNING, "Warning: grandmaster hostname from cfg truncated to %i characters",
                static_cast<int>(sizeof s.gm_host - 1));
    copy_field(s.gm_host, sizeof s.gm_host, host);
    kvt_str_to_bytes(s.gm_clock_id, sizeof s.gm_clock_id, value_of(text, KVT_G17_UC_GM_CLOCK_ID));
    // No key carries the port number, so it is set to the wildcard at every conversion.
    s.gm_port_id = 0xFFFF;
    s.sync_intv = static_cast<i16>(int_of(text, KVT_G13_SYNC_INTV));
    s.ann_intv = static_cast<i16>(int_of(text, KVT_G14_ANN_INTV));
    s.delay_req_intv = static_cast<i16>(int_of(text, KVT_G15_DELAY_REQ_INTV));
    s.fix_offset = static_cast<i32>(int_of(text, KVT_G22_FIX_OFFSET));
    s.message_duration = static_cast<u16>(int_of(text, KVT_G16_UC_DURATION));
}

void kvt_cfg_text_to_uc_master_dflt(const kvt_cfg_text *text, PTP_UC_MASTER_INFO *uc)
{
    kvt_cfg_uc_master_default(uc);
    kvt_cfg_text_to_uc_master(text, uc);
}

// Writes the three interval keys that kvt_cfg_ptp_settings_to_text writes too; whichever runs last
// decides what the file says.
void kvt_cfg_uc_master_to_text(const PTP_UC_MASTER_INFO *uc, kvt_cfg_text *text)
{
    const PTP_UC_MASTER_SETTINGS &s = uc->settings;
    // The host may hand a name without its NUL: never read past the field.
    if (strnlen(s.gm_host, sizeof s.gm_host) > KVT_CFG_VALUE_LEN - 1)
        kvt_log(LOG_WARNING, "Warning: grandmaster hostname truncated to %i characters", KVT_CFG_VALUE_LEN - 1);
    set_text(text, KVT_G18_UC_GM_HOST, s.gm_host, sizeof s.gm_host);
    kvt_bytes_to_hex_str(value_of(text, KVT_G17_UC_GM_CLOCK_ID), KVT_CFG_VALUE_LEN, s.gm_clock_id,
                         sizeof s.gm_clock_id, ':', nullptr);
    set_int(text, KVT_G13_SYNC_INTV, s.sync_intv);
    set_int(text, KVT_G14_ANN_INTV, s.ann_intv);
    set_int(text, KVT_G15_DELAY_REQ_INTV, s.delay_req_intv);
    set_int(text, KVT_G22_FIX_OFFSET, s.fix_offset);
    set_int(text, KVT_G16_UC_DURATION, s.message_duration);
}

void kvt_cfg_text_to_power_profile(const kvt_cfg_text *text, PTP_POWER_PROFILE_CFG *pp)
{
    memset(pp, 0, sizeof *pp);
    pp->network_incaccuracy = static_cast<u32>(int_of(text, KVT_G21_PWR_NW_INACCURACY));
    long id = int_of(text, KVT_G20_PWR_GM_ID);
    // The range is checked on the long before the cast: 259 gives 0, whereas casting first would
    // turn it into 3 and pass. 0 stands for every ID outside 3 to 254.
    pp->grandmaster_id = (id >= 3 && id <= 254) ? static_cast<u8>(id) : 0;
}

void kvt_cfg_power_profile_to_text(const PTP_POWER_PROFILE_CFG *pp, kvt_cfg_text *text)
{
    set_int(text, KVT_G21_PWR_NW_INACCURACY, static_cast<long>(pp->network_incaccuracy));
    set_int(text, KVT_G20_PWR_GM_ID, pp->grandmaster_id);
}

// global must already hold valid capabilities, either from kvt_cfg_global_default or from an
// earlier load, because the first call checks the role against them.
void kvt_cfg_text_to_global(const kvt_cfg_text *text, kvt_global_cfg *global)
{
    kvt_cfg_text_to_ptp_settings(text, &global->ptp_cfg_info);
    global->reserved = 0;
    kvt_cfg_text_to_uc_master_dflt(text, &global->uc_master_info);
    kvt_cfg_text_to_power_profile(text, &global->power_profile);
    global->hq_filter_active = bool_of(text, KVT_G23_HQ_FILTER_ACTIVE);
    global->hq_filter_freq_mode = bool_of(text, KVT_G25_HQ_FILTER_FREQ_MODE);
    global->hq_filter_accuracy = static_cast<i32>(int_of(text, KVT_G24_HQ_FILTER_ACCURACY));
    global->pdsc_active = static_cast<i32>(int_of(text, KVT_G26_PDSC_ACTIVE));
    global->sim_mode_active = bool_of(text, KVT_G27_SIM_MODE_ACTIVE);
    global->sim_clock_class = static_cast<i32>(int_of(text, KVT_G28_SIM_CLOCK_CLASS));
    global->sim_clock_accuracy = static_cast<i32>(int_of(text, KVT_G29_SIM_CLOCK_ACCURACY));
    global->debug_mode = static_cast<i32>(int_of(text, KVT_G30_DEBUG_MODE));
    global->client_mgmt_interval = static_cast<i32>(int_of(text, KVT_G35_CLIENT_MGMT_INTV));
}

void kvt_cfg_global_to_text(const kvt_global_cfg *global, kvt_cfg_text *text)
{
    kvt_cfg_ptp_settings_to_text(&global->ptp_cfg_info, text);
    // Has to follow the PTP settings: its intervals overwrite theirs in the text, the precedence
    // that reconcile_intervals also follows.
    kvt_cfg_uc_master_to_text(&global->uc_master_info, text);
    kvt_cfg_power_profile_to_text(&global->power_profile, text);
    set_int(text, KVT_G23_HQ_FILTER_ACTIVE, global->hq_filter_active);
    set_int(text, KVT_G25_HQ_FILTER_FREQ_MODE, global->hq_filter_freq_mode);
    set_int(text, KVT_G24_HQ_FILTER_ACCURACY, global->hq_filter_accuracy);
    set_int(text, KVT_G26_PDSC_ACTIVE, global->pdsc_active);
    set_int(text, KVT_G27_SIM_MODE_ACTIVE, global->sim_mode_active);
    set_int(text, KVT_G28_SIM_CLOCK_CLASS, global->sim_clock_class);
    set_int(text, KVT_G29_SIM_CLOCK_ACCURACY, global->sim_clock_accuracy);
    set_int(text, KVT_G30_DEBUG_MODE, global->debug_mode);
    set_int(text, KVT_G35_CLIENT_MGMT_INTV, global->client_mgmt_interval);
}

// ---- Text to binary and back, network ---------------------------------------------

void kvt_cfg_text_to_ip_settings(const kvt_cfg_text *text, IP4_SETTINGS *ip4)
{
    memset(ip4, 0, sizeof *ip4);
    ip4->ip_addr = ip4_of(text, KVT_N04_IP_ADDR);
    ip4->netmask = ip4_of(text, KVT_N05_NETMASK);
    ip4->gateway = ip4_of(text, KVT_N06_GATEWAY);
    ip4->broad_addr = ip4->ip_addr | ~ip4->netmask;
    if (bool_of(text, KVT_N07_DHCP))
        ip4->flags |= IP4_MSK_DHCP;
    // Without VLAN the ID and priority keys are not looked at, and vlan_cfg stays 0.
    if (!bool_of(text, KVT_N08_VLAN_ENABLED))
        return;
    long id = int_of(text, KVT_N09_VLAN_ID);
    long prio = int_of(text, KVT_N10_VLAN_PRIORITY);
    // Compared unsigned, so a negative value is out of range too.
    bool id_ok = static_cast<unsigned long>(id) <= vlan_id_max;
    bool prio_ok = static_cast<unsigned long>(prio) <= vlan_priority_max;
    if (!id_ok)
        kvt_log(LOG_WARNING, "VLAN ID %i out of range (%i..%i)", static_cast<int>(id), 0, vlan_id_max);
    if (!prio_ok)
        kvt_log(LOG_WARNING, "VLAN priority %i out of range (%i..%i)", static_cast<int>(prio), 0, vlan_priority_max);
    // One bad value drops the whole VLAN setting, flag included, instead of using a half-valid
    // tag.
    if (id_ok && prio_ok) {
        // ID 100 with priority 5 gives 5 * 8192 + 100 = 41060, or 0xA064.
        ip4->vlan_cfg = static_cast<u16>(id | (prio << IP4_VLAN_PRIO_SHIFT));
        ip4->flags |= IP4_MSK_VLAN;
    }
}

// The broadcast address is not written, as reading derives it again from address and netmask.
void kvt_cfg_ip_settings_to_text(const IP4_SETTINGS *ip4, kvt_cfg_text *text)
{
    set_ip4(text, KVT_N04_IP_ADDR, ip4->ip_addr);
    set_ip4(text, KVT_N05_NETMASK, ip4->netmask);
    set_ip4(text, KVT_N06_GATEWAY, ip4->gateway);
    set_bool(text, KVT_N07_DHCP, ip4->flags & IP4_MSK_DHCP);
    if (ip4->flags & IP4_MSK_VLAN) {
        set_bool(text, KVT_N08_VLAN_ENABLED, 1);
        set_int(text, KVT_N09_VLAN_ID, ip4->vlan_cfg & IP4_VLAN_ID_MASK);
        // vlan_cfg is 16 bits wide, so the shift leaves just the three priority bits: 0xA064 gives
        // 5.
        set_int(text, KVT_N10_VLAN_PRIORITY, ip4->vlan_cfg >> IP4_VLAN_PRIO_SHIFT);
    } else {
        // With VLAN off the ID and priority are emptied, so numbers from an earlier tag do not
        // linger in the file.
        set_bool(text, KVT_N08_VLAN_ENABLED, 0);
        set_text(text, KVT_N09_VLAN_ID, "", 1);
        set_text(text, KVT_N10_VLAN_PRIORITY, "", 1);
    }
}

// Starts from a cleared record, so nothing of the previous network settings survives a key that is
// empty in the text.
void kvt_cfg_text_to_network(const kvt_cfg_text *text, kvt_network_cfg *network)
{
    memset(network, 0, sizeof *network);
    copy_field(network->hostname, sizeof network->hostname, value_of(text, KVT_N00_HOSTNAME));
    copy_field(network->domainname, sizeof network->domainname, value_of(text, KVT_N01_DOMAINNAME));
    network->nameserver_1 = ip4_of(text, KVT_N02_NAMESERVER_1);
    network->nameserver_2 = ip4_of(text, KVT_N03_NAMESERVER_2);
    kvt_cfg_text_to_ip_settings(text, &network->ip4_settings);
    long ttl = int_of(text, KVT_N11_TTL);
    // A missing key reads as 0 and so ends up as 5 as well.
    network->ttl = ttl < 1 ? 5 : static_cast<i32>(ttl);
    network->dscp = static_cast<i32>(int_of(text, KVT_N12_DSCP));
    network->sshd_disabled = static_cast<i32>(int_of(text, KVT_N13_SSHD_DISABLED));
    network->prp_enabled = static_cast<i32>(int_of(text, KVT_N14_PRP_ENABLED));
    copy_field(network->ipv6_addr, sizeof network->ipv6_addr, value_of(text, KVT_N15_IPV6_ADDR));
    network->ipv6_mode = static_cast<i32>(int_of(text, KVT_N16_IPV6_MODE));
}

void kvt_cfg_network_to_text(const kvt_network_cfg *network, kvt_cfg_text *text)
{
    set_text(text, KVT_N00_HOSTNAME, network->hostname, sizeof network->hostname);
    set_text(text, KVT_N01_DOMAINNAME, network->domainname, sizeof network->domainname);
    kvt_cfg_ip4_to_text(value_of(text, KVT_N02_NAMESERVER_1), network->nameserver_1);
    kvt_cfg_ip4_to_text(value_of(text, KVT_N03_NAMESERVER_2), network->nameserver_2);
    kvt_cfg_ip_settings_to_text(&network->ip4_settings, text);
    set_int(text, KVT_N11_TTL, network->ttl);
    set_int(text, KVT_N12_DSCP, network->dscp);
    set_int(text, KVT_N13_SSHD_DISABLED, network->sshd_disabled);
    set_int(text, KVT_N14_PRP_ENABLED, network->prp_enabled);
    set_text(text, KVT_N15_IPV6_ADDR, network->ipv6_addr, sizeof network->ipv6_addr);
    set_int(text, KVT_N16_IPV6_MODE, network->ipv6_mode);
}

// ---- Parsing --------------------------------------------------------------------

char *kvt_cfg_read_line(char *buf, int size, FILE *stream)
{
    // One character and the NUL are the least that can hold a line.
    if (size < 2)
        return nullptr;
    for (;;) {
        int c = getc(stream);
        if (c == EOF)
            return nullptr;
        int n = 0;
        // The whole line: what does not fit is dropped, so the tail of a long
        // value can never pass for a line (and a key) of its own.
        while (c != EOF && c != '\n') {
            if (n < size - 1)
                buf[n++] = static_cast<char>(c);
            c = getc(stream);
        }
        buf[n] = '\0';
        // Tested before trimming, so only a '#' in the first column makes a comment; an indented
        // one is returned as a normal line.
        if (buf[0] == '#')
            continue;
        kvt_str_trim(buf);
        if (buf[0] != '\0')
            return buf;
        // The last line was blank and ended without a newline, so there is nothing left to read.
        if (c == EOF)
            return nullptr;
    }
}

// Returns -1 if the file can't be opened, 0 if no line matched a key and 1 if at least one did.
// Values without a line in the file keep what the caller put there, which is how defaults and
// several files are layered. text[i] must belong to keys[i]; if a key occurs twice, the later line
// wins.
int kvt_cfg_parse_file(kvt_cfg_value *text, const kvt_cfg_key *keys, int n_keys, const char *path, int verbose)
{
    // The e asks for close-on-exec, so programs started meanwhile do not inherit the open file.
    kvt_unique_file file(fopen(path, "re"));
    if (!file)
        return -1;
    // Room for a key, its ':' and a full value, so a value that the store
    // wrote is read back whole.
    char line[KVT_CFG_KEY_TEXT_LEN + 1 + KVT_CFG_VALUE_LEN + 64];
    int result = 0;
    while (kvt_cfg_read_line(line, sizeof line, file.get()) != nullptr) {
        int match = -1;
        size_t key_len = 0;
        for (int i = 0; i < n_keys; ++i) {
            key_len = strlen(keys[i].text);
            // Compares only the length of the key, and the first hit in table order wins. A key
            // that begins with the whole text of another must therefore stand before it in the
            // table.
            if (strncmp(line, keys[i].text, key_len) == 0) {
                match = i;
                break;
            }
        }
        if (match < 0) {
            kvt_log(LOG_WARNING, "Unknown config parm \"%s\" in file %s", line, path);
            continue;
        }
        const char *rest = line + key_len;
        // Only the first ':' is removed, so values that contain colons themselves, such as a clock
        // ID, stay whole.
        if (*rest == ':')
            ++rest;
        char *value = text[match];
        size_t n = strnlen(rest, KVT_CFG_VALUE_LEN - 1);
        memcpy(value, rest, n);
        memset(value + n, 0, KVT_CFG_VALUE_LEN - n);
        // Removes the blanks after the ':', so "key: 5" and "key:5" store the same value.
        kvt_str_trim(value);
        result = 1;
        if (verbose)
            kvt_log(LOG_INFO, "Setting config parm \"%s\": \"%s\"", keys[match].text, value);
    }
    return result;
}

// Each profile that can be opened counts as imported, also one without a known key, so the caller
// lists it and it is deleted after the save.
int kvt_cfg_import_old_file(kvt_cfg_text *text, const char *path, const char *)
{
    return kvt_cfg_parse_file(text->value, kvt_cfg_global_keys, KVT_CFG_N_GLOBAL_KEYS, path, 1) >= 0 ? 1 : 0;
}

// ---- Load and save ----------------------------------------------------------------

int kvt_cfg_load_global(int dev, const char *path)
{
    device_store *d = device(dev);
    if (d == nullptr)
        return -1;
    const std::string file = path_or_default(path, global_file_name);
    kvt_global_cfg global;
    kvt_cfg_global_default(&global);
    auto text = new_text();
    // The defaults go into the text first, so a key that the file leaves out keeps its default
    // instead of reading as 0.
    kvt_cfg_global_to_text(&global, text.get());
    int parsed = kvt_cfg_parse_file(text->value, kvt_cfg_global_keys, KVT_CFG_N_GLOBAL_KEYS, file.c_str(), 0);
    std::vector<std::string> imported; // path, label pairs
    // Profiles belong to the config directory only; a load from an explicit path neither imports
    // nor deletes them.
    if (path == nullptr) {
        for (const profile_file &p : profile_files) {
            const std::string profile = config_dir + "/" + p.name;
            if (kvt_cfg_import_old_file(text.get(), profile.c_str(), p.label)) {
                imported.push_back(profile);
                imported.push_back(p.label);
            }
        }
    }
    // Without a single key read, the binary defaults stand as they are.
    if (parsed > 0 || !imported.empty())
        kvt_cfg_text_to_global(text.get(), &global);
    int changed = kvt_cfg_check_ptp_role(&global);
    d->slot.global = global;
    // Slot, loaded flag and intervals must be set before the save below, which refuses to run
    // without the flag and works on the slot.
    d->global_loaded = 1;
    remember_intervals(d);
    if (changed || !imported.empty()) {
        kvt_log(LOG_INFO, "Saving upgraded PTP global configuration");
        return save_global(dev, path, imported) == 0 ? 1 : -1;
    }
    // Only the path without a save needs this, since save_global stores the text itself.
    store_text(d, *text, 0, KVT_CFG_N_GLOBAL_KEYS);
    return 0;
}

// Same results as kvt_cfg_load_global. There is no default text here: without a usable file the
// record is all zero but for the TTL.
int kvt_cfg_load_network(int dev, const char *path)
{
    device_store *d = device(dev);
    if (d == nullptr)
        return -1;
    const std::string file = path_or_default(path, network_file_name);
    kvt_network_cfg network;
    memset(&network, 0, sizeof network);
    auto text = new_text();
    // The network keys come after the global ones in the text table, so the parser gets the
    // address of the first network value to match its own key table, which starts at 0.
    if (kvt_cfg_parse_file(&text->value[KVT_CFG_FIRST_NETWORK_KEY], kvt_cfg_network_keys, KVT_CFG_N_NETWORK_KEYS,
                           file.c_str(), 0) > 0)
        kvt_cfg_text_to_network(text.get(), &network);
    // A TTL below 1 is never used, also when no file gives one: the record
    // and the text (which the multicast build reads) both say 5.
    if (network.ttl < 1)
        network.ttl = 5;
    if (kvt_cfg_text_to_int(text->value[KVT_N11_TTL]) < 1)
        kvt_cfg_int_to_text(text->value[KVT_N11_TTL], network.ttl);
    int changed = 0;
    // The text still holds the old value, but the save below renders it anew from the slot, so
    // file and text both end up with 0.
    if (network.sshd_disabled != 0) {
        kvt_log(LOG_WARNING, "Found sshd disabled in cfg, forcing to enabled.");
        network.sshd_disabled = 0;
        changed = 1;
    }
    d->slot.network = network;
    d->network_loaded = 1;
    if (changed) {
        kvt_log(LOG_INFO, "Saving upgraded PTP network configuration");
        return kvt_cfg_save_network(dev, path) == 0 ? 1 : -1;
    }
    store_text(d, *text, KVT_CFG_FIRST_NETWORK_KEY, KVT_CFG_N_NETWORK_KEYS);
    return 0;
}

// With a null dir the defaults apply and profile files are imported; with a dir both paths are
// explicit, so profiles are left alone. The return value is that of the network load.
int kvt_cfg_load_all(int dev, const char *dir)
{
    if (dir == nullptr) {
        kvt_cfg_load_global(dev, nullptr);
        return kvt_cfg_load_network(dev, nullptr);
    }
    kvt_cfg_load_global(dev, dir_path(dir, global_file_name).c_str());
    return kvt_cfg_load_network(dev, dir_path(dir, network_file_name).c_str());
}

// Writes the slot. Values changed through kvt_cfg_set_value and not yet converted are overwritten
// in the text; kvt_cfg_save_global_text is the call that takes them over.
int kvt_cfg_save_global(int dev, const char *path)
{
    return save_global(dev, path, {});
}

// The network counterpart, with the slot as the source as well, so it replaces the stored network
// text before writing the file.
int kvt_cfg_save_network(int dev, const char *path)
{
    device_store *d = device(dev);
    if (d == nullptr)
        return -1;
    if (!d->network_loaded) {
        kvt_log(LOG_ERR, "Routine to save network cfg called before cfg has been loaded");
        return -1;
    }
    auto text = new_text();
    kvt_cfg_network_to_text(&d->slot.network, text.get());
    store_text(d, *text, KVT_CFG_FIRST_NETWORK_KEY, KVT_CFG_N_NETWORK_KEYS);
    return save_rendered(dev, NETWORK_FILE, path_or_default(path, network_file_name), *text, {});
}

// Makes the stored text the source: text to slot, then the normal save from the slot. Needs the
// text to be kept, as an emptied table would turn the settings to zero.
int kvt_cfg_save_global_text(int dev, const char *path)
{
    device_store *d = device(dev);
    if (d == nullptr || !keep_text)
        return -1;
    {
        // The inner block releases the lock before the save, because store_text takes the same
        // mutex and std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(d->lock);
        kvt_cfg_text_to_global(&d->text, &d->slot.global);
    }
    // Both interval records now come from the same keys, so with this base the save finds no
    // difference and keeps the values of the text.
    remember_intervals(d);
    return kvt_cfg_save_global(dev, path);
}

int kvt_cfg_save_network_text(int dev, const char *path)
{
    device_store *d = device(dev);
    if (d == nullptr || !keep_text)
        return -1;
    {
        // Released before the save for the same reason as in kvt_cfg_save_global_text.
        std::lock_guard<std::mutex> guard(d->lock);
        kvt_cfg_text_to_network(&d->text, &d->slot.network);
    }
    return kvt_cfg_save_network(dev, path);
}

// Both files are tried even if the first one fails; 0 means that both were written.
int kvt_cfg_save_all(int dev, const char *dir)
{
    int rc_global = kvt_cfg_save_global_text(
        dev, dir != nullptr ? dir_path(dir, global_file_name).c_str() : nullptr);
    int rc_network = kvt_cfg_save_network_text(
        dev, dir != nullptr ? dir_path(dir, network_file_name).c_str() : nullptr);
    return rc_global == 0 && rc_network == 0 ? 0 : -1;
}

// Hands out the live record, not a copy, and null for a bad device. The lock does not cover it,
// and changes reach the file only with the next save.
kvt_cfg_slot *kvt_cfg_get_slot(int dev)
{
    device_store *d = device(dev);
    return d != nullptr ? &d->slot : nullptr;
}

// Returns the number of characters copied, without the NUL, or -1 for a bad device, label or zero
// size. A longer value is cut: "12345" with size 4 gives "123" and returns 3.
int kvt_cfg_get_value(int dev, int label, char *dst, size_t size)
{
    device_store *d = device(dev);
    if (d == nullptr || label < 0 || label >= KVT_CFG_N_KEYS || size == 0)
        return -1;
    std::lock_guard<std::mutex> guard(d->lock);
    size_t n = strnlen(d->text.value[label], KVT_CFG_VALUE_LEN - 1);
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, d->text.value[label], n);
    dst[n] = '\0';
    return static_cast<int>(n);
}

// 0 stands for an invalid device or label as well as for an empty value; use kvt_cfg_get_value to
// tell them apart.
long kvt_cfg_get_value_int(int dev, int label)
{
    char value[KVT_CFG_VALUE_LEN];
    if (kvt_cfg_get_value(dev, label, value, sizeof value) < 0)
        return 0;
    return kvt_cfg_text_to_int(value);
}

// Changes the stored text alone. Slot and file follow when one of the _text saves runs; a load or
// a plain save of the same group before that discards the change.
int kvt_cfg_set_value(int dev, int label, const char *value)
{
    device_store *d = device(dev);
    if (d == nullptr || label < 0 || label >= KVT_CFG_N_KEYS)
        return -1;
    std::lock_guard<std::mutex> guard(d->lock);
    copy_field(d->text.value[label], KVT_CFG_VALUE_LEN, value);
    return 0;
}

// Turning it off clears the text of device 0 and makes the _text saves return -1. Turning it on
// does not refill the text; that takes another load or save.
void kvt_cfg_set_keep_text(int keep)
{
    keep_text = keep != 0 ? 1 : 0;
    if (!keep_text) {
        std::lock_guard<std::mutex> guard(devices[0].lock);
        memset(&devices[0].text, 0, sizeof devices[0].text);
    }
}

// ---- Line helpers ---------------------------------------------------------------

const char *kvt_cfg_match_key(const char *line, const char *key, char sep)
{
    size_t n = strlen(key);
    if (strncmp(line, key, n) != 0)
        return nullptr;
    const char *p = line + n;
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == sep ? p + 1 : nullptr;
}

// Returns -1 and leaves value untouched if the key does not match. A matching key without a number
// gives 0 and success.
int kvt_cfg_get_int(const char *line, const char *key, char sep, int *value)
{
    const char *v = kvt_cfg_match_key(line, key, sep);
    if (v == nullptr)
        return -1;
    *value = static_cast<int>(strtol(v, nullptr, 10));
    return 0;
}

// Strips blanks and control characters at both ends, trailing spaces too, then cuts to len - 1
// characters. dst is untouched when -1 is returned.
int kvt_cfg_get_str(const char *line, const char *key, char sep, char *dst, size_t len)
{
    const char *v = kvt_cfg_match_key(line, key, sep);
    if (v == nullptr || len == 0)
        return -1;
    while (*v != '\0' && static_cast<unsigned char>(*v) <= 32)
        ++v;
    size_t n = strlen(v);
    while (n > 0 && static_cast<unsigned char>(v[n - 1]) <= 32)
        --n;
    if (n > len - 1)
        n = len - 1;
    memcpy(dst, v, n);
    dst[n] = '\0';
    return 0;
}

// "10/20" with c '/' gives 10 and 20; without c in the value, b becomes 0.
int kvt_cfg_get_int_pair(const char *line, const char *key, char sep, int *a, int *b, char c)
{
    const char *v = kvt_cfg_match_key(line, key, sep);
    if (v == nullptr)
        return -1;
    *a = static_cast<int>(strtol(v, nullptr, 10));
    const char *second = strchr(v, c);
    *b = second != nullptr ? static_cast<int>(strtol(second + 1, nullptr, 10)) : 0;
    return 0;
}

// The sign is reported on its own because a zero first part can't carry it: "-0.250" with c '.'
// gives a 0, b 250 and positive 0.
int kvt_cfg_get_signed_pair(const char *line, const char *key, char sep, int *a, int *b, char c, int *positive)
{
    const char *v = kvt_cfg_match_key(line, key, sep);
    if (v == nullptr)
        return -1;
    bool negative = strchr(v, '-') != nullptr;
    const char *digits = v;
    // Steps over signs and blanks so that strtol reads a plain magnitude, also for "- 5" where a
    // blank follows the sign; the sign is put back on a below.
    while (*digits == ' ' || *digits == '\t' || *digits == '-' || *digits == '+')
        ++digits;
    long first = strtol(digits, nullptr, 10);
    *a = static_cast<int>(negative ? -first : first);
    const char *second = strchr(digits, c);
    *b = second != nullptr ? static_cast<int>(strtol(second + 1, nullptr, 10)) : 0;
    *positive = negative ? 0 : 1;
    return 0;
}
