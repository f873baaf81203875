// The PCI host of the simulated board: see host_model.h.
#include "host_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hex_text.h"
#include "kvt_kernel.h"

extern "C" {
// Plays the PCI host behind the simulated node. The driver functions at the end find the live
// model and pass it the module's reads and requests, while text commands fill the host's stores
// and queue codes. A command stores its data before it queues the code, so a module woken by the
// code finds the data waiting and fetches it through request(). What the module writes lands in
// separate stores, which read-block and read-cmd show. model_mu guards the pointer to the model
// and is taken before mu_, which guards the queue, the stores and the counters.
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
void kvtclock_wake(void);
int kvtclock_register(void);
void kvtclock_unregister(unsigned int major);
}

namespace kvt::board {

namespace {

// The driver's functions are plain C and carry no object, so they reach the model through this
// pointer. It is null while no model exists; read or change it with model_mu held.
HostModel *the_model = nullptr;
std::mutex model_mu;



// Base 0 lets a word be decimal, hex or octal: "0x10" gives 16 and "010" gives 8. *v is left alone
// on failure.
bool parse_num(const std::string &s, long long *v)
{
    if (s.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it, so an old value would make a good
    // number fail. Leftover text, as in "12x", is caught by *end.
    errno = 0;
    char *end = nullptr;
    long long x = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end)
        return false;
    *v = x;
    return true;
}

const char *op_name(unsigned int cmd)
{
    switch (cmd) {
    case KVTCLOCK_IOC_READ_CMD:
        return "READ_CMD";
    case KVTCLOCK_IOC_WRITE_CMD:
        return "WRITE_CMD";
    case KVTCLOCK_IOC_READ_BLOCK:
        return "READ_BLOCK";
    case KVTCLOCK_IOC_WRITE_BLOCK:
        return "WRITE_BLOCK";
    default:
        return "?";
    }
}

// The module's identity until the module writes its own.
std::vector<u8> default_receiver_info()
{
    RECEIVER_INFO r{};
    r.model_code = 0x0100;
    std::memcpy(r.sw_rev.name, "1.13", 4);
    std::memcpy(r.model_name, "KVT-PTP", 7);
    std::memcpy(r.sernum, "KVT0000000000001", 16);
    r.ticks_per_sec = 10000000;
    r.osc_type = OSC_TYPE_TCXO;
    r.n_prg_out = 3;
    const u8 *p = reinterpret_cast<const u8 *>(&r);
    return std::vector<u8>(p, p + sizeof r);
}

} // namespace

// The pointer is set before the node is registered, because a call arriving through the new node
// would otherwise find no model and fail with -ENODEV.
HostModel::HostModel(Journal &journal) : journal_(journal)
{
    {
        std::lock_guard lk(model_mu);
        the_model = this;
    }
    kvtclock_register();
}

// Undoes the constructor in reverse: the node goes first, then the pointer. model_mu is not held
// while unregistering, so a driver call still running can finish; taking it afterwards waits for
// such a call before the object goes away.
HostModel::~HostModel()
{
    unsigned int major = 0;
    if (chrdev_registered("kvtclock0", &major))
        kvtclock_unregister(major);
    std::lock_guard lk(model_mu);
    if (the_model == this)
        the_model = nullptr;
}

// request() demands exactly this size when the module writes a block, so a code that yields 0
// cannot be written. Blocks stored by the host are not held to it.
size_t HostModel::block_size(u32 code)
{
    switch (code) {
    case PC_GPS_ENABLE_FLAGS:
        return sizeof(ENABLE_FLAGS);
    case PC_GPS_RECEIVER_INFO:
        return sizeof(RECEIVER_INFO);
    case PC_GPS_ALL_POUT_INFO:
        return KVT_N_POUT_RECORDS * sizeof(POUT_INFO_IDX);
    case PC_GPS_LAN_IF_INFO:
        return sizeof(LAN_IF_INFO);
    case PC_GPS_IP4_STATE:
    case PC_GPS_IP4_SETTINGS:
        return sizeof(IP4_SETTINGS);
    case PC_GPS_PTP_STATE:
        return sizeof(PTP_STATE);
    case PC_GPS_PTP_CFG:
        return sizeof(PTP_CFG_INFO);
    case PC_GPS_PTP_UC_MASTER_CFG_LIMITS:
        return sizeof(PTP_UC_MASTER_CFG_LIMITS);
    case PC_GPS_ALL_PTP_UC_MASTER_INFO:
        return sizeof(PTP_UC_MASTER_INFO_IDX);
    default:
        return 0;
    }
}

size_t HostModel::cmd_size(u32 code)
{
    switch (code) {
    case PC_CMD_TIME:
        return sizeof(DRAV_STIME);
    case PC_CMD_IRIG_READ:
    case PC_CMD_IRIG_WRITE:
        return sizeof(IRIG_INFO);
    case PC_CMD_HOST_SERNUM:
        return HOST_SERNUM_LEN;
    case PC_CMD_TIME_OFFSET:
        return sizeof(HOST_TIME_OFFSET);
    case PC_CMD_SERNUM:
        return HOST_SERNUM_LEN + 1;
    case PC_CMD_OSC_TYPE:
        return sizeof(OSC_TYPE_INFO);
    default:
        return 0;
    }
}

// The caller holds mu_ and has already stored any data the code announces, since the wake-up may
// start a reader at once.
void HostModel::queue_code(u16 code)
{
    codes_.push_back(code);
    kvtclock_wake();
}

// Hands out queued codes oldest first without waiting: an empty queue gives 0. One call returns at
// most 64 codes and no half codes, so count=5 yields up to two codes, 4 bytes.
long HostModel::read(unsigned long user_addr, unsigned long count)
{
    u16 out[64];
    size_t n = 0;
    {
        std::lock_guard lk(mu_);
        while (n < count / 2 && n < 64 && !codes_.empty()) {
            out[n++] = codes_.front();
            codes_.pop_front();
        }
    }
    long rc = static_cast<long>(n * 2);
    if (n > 0 && copy_to_user(reinterpret_cast<void *>(user_addr), out, n * 2) != 0)
        rc = -EFAULT;
    journal_.add("host", "read count=" + std::to_string(count) + " result=" + std::to_string(rc) +
                             (rc > 0 ? " codes=" + kvt::board::hex_text(reinterpret_cast<u8 *>(out), n * 2) : ""));
    return rc;
}

bool HostModel::readable()
{
    std::lock_guard lk(mu_);
    return !codes_.empty();
}

long HostModel::ioctl(unsigned int cmd, unsigned long arg)
{
    std::string note;
    long rc = request(cmd, arg, &note);
    journal_.add("host", note + " result=" + std::to_string(rc));
    return rc;
}

// Runs one request of the module. It fails with -ENOTTY for an unknown command, -EFAULT for memory
// that cannot be copied, -EINVAL for a size that does not fit, -EIO for a failure the host asked
// for and -ENODATA when there is nothing to read.
long HostModel::request(unsigned int cmd, unsigned long arg, std::string *note)
{
    char line[160];
    std::snprintf(line, sizeof line, "%s cmd=0x%04X", op_name(cmd), cmd);
    *note = line;
    if (cmd < KVTCLOCK_IOC_READ_CMD || cmd > KVTCLOCK_IOC_WRITE_BLOCK)
        return -ENOTTY;
    kvtclock_req_hdr hdr;
    void *user = reinterpret_cast<void *>(arg);
    if (copy_from_user(&hdr, user, sizeof hdr) != 0)
        return -EFAULT;
    const bool write = cmd == KVTCLOCK_IOC_WRITE_CMD || cmd == KVTCLOCK_IOC_WRITE_BLOCK;
    const bool block = cmd == KVTCLOCK_IOC_READ_BLOCK || cmd == KVTCLOCK_IOC_WRITE_BLOCK;
    std::snprintf(line, sizeof line, "%s code=0x%02X in=%u out=%u", op_name(cmd), hdr.code, hdr.in_size,
                  hdr.out_size);
    *note = line;
    // The header has a size for each direction, but a request moves data one way: a write uses
    // in_size, a read out_size. The other must be 0, so a read with in=4 out=9 is refused.
    const size_t expected = block ? block_size(hdr.code) : cmd_size(hdr.code);
    const u32 size = write ? hdr.in_size : hdr.out_size;
    std::lock_guard lk(mu_);
    // Never trust the sizes of the header beyond the block's own size.
    if ((write ? hdr.out_size : hdr.in_size) != 0 || size > KVTCLOCK_MAX_DATA || size == 0) {
        ++refused_;
        return -EINVAL;
    }
    auto data = static_cast<u8 *>(user) + sizeof hdr;
    if (write) {
        // The module writes whole blocks, and command data of its own codes.
        if (expected == 0 || size != expected) {
            ++refused_;
            return -EINVAL;
        }
        // Copied into its own buffer first, so a failed copy leaves the stored data and the write
        // count unchanged.
        bytes b(size);
        if (copy_from_user(b.data(), data, size) != 0)
            return -EFAULT;
        *note += " data=" + kvt::board::hex_text(b.data(), b.size());
        if (block) {
            module_block_[hdr.code] = std::move(b);
            module_block_writes_[hdr.code]++;
        } else {
            module_cmd_[hdr.code] = std::move(b);
        }
        return 0;
    }
    // An injected failure is used up by the first read that gets this far. Block and command reads
    // share the set: "fail 0x10" hits whichever kind reads code 0x10 first.
    if (fail_next_.erase(hdr.code) != 0)
        return -EIO;
    const bytes *src = nullptr;
    bytes fallback;
    auto &host = block ? host_block_ : host_cmd_;
    // Data from the host wins over what the module wrote, and a read does not consume it, so
    // repeated reads return the same bytes. Blocks fall back to the module's own copy and, for the
    // receiver info, to the default identity; commands have no fallback.
    if (auto it = host.find(hdr.code); it != host.end()) {
        src = &it->second;
    } else if (block && module_block_.count(hdr.code)) {
        src = &module_block_[hdr.code];
    } else if (block && hdr.code == PC_GPS_RECEIVER_INFO) {
        fallback = default_receiver_info();
        src = &fallback;
    }
    if (src == nullptr)
        return -ENODATA;
    // The module asks for exactly what the host gave, no more and no less.
    if (src->size() != size) {
        ++refused_;
        return -EINVAL;
    }
    if (copy_to_user(data, src->data(), size) != 0)
        return -EFAULT;
    *note += " data=" + kvt::board::hex_text(src->data(), size);
    return 0;
}

// Carries out one command under mu_, so the module's requests see its changes as one step. Word 1
// selects the action; an unknown action or a wrong word count brings back the usage text.
std::string HostModel::command(const std::vector<std::string> &w)
{
    const std::string usage = "error usage: host set-time|set-time-raw|time-offset|irig|sernum|osc|write-block|"
                              "queue|read-block|read-cmd|fail|state\n";
    if (w.size() < 2)
        return usage;
    const std::string &c = w[1];
    std::lock_guard lk(mu_);
    auto store_cmd = [&](u32 code, const void *p, size_t n, u16 host_cmd) {
        auto b = static_cast<const u8 *>(p);
        host_cmd_[code] = bytes(b, b + n);
        queue_code(host_cmd);
    };
    std::string reply = "ok\n";
    if (c == "set-time" && w.size() == 3) {
        // set-time YYYY-MM-DDTHH:MM:SS[.hh] (UTC), or "now"
        DRAV_STIME s{};
        unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, hs = 0;
        if (w[2] == "now") {
            timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            tm b{};
            gmtime_r(&ts.tv_sec, &b);
            y = static_cast<unsigned>(b.tm_year + 1900);
            mo = static_cast<unsigned>(b.tm_mon + 1);
            d = static_cast<unsigned>(b.tm_mday);
            h = static_cast<unsigned>(b.tm_hour);
            mi = static_cast<unsigned>(b.tm_min);
            sec = static_cast<unsigned>(b.tm_sec);
            hs = static_cast<unsigned>(ts.tv_nsec / 10000000);
            s.wday = static_cast<u8>(b.tm_wday);
        } else {
            // The fields up to the seconds are required; missing hundredths leave hs at 0. The
            // year is stored as one byte counted from 2000, which gives the range up to 2255: 2024
            // becomes 24.
            int n = std::sscanf(w[2].c_str(), "%u-%u-%uT%u:%u:%u.%2u", &y, &mo, &d, &h, &mi, &sec, &hs);
            if (n < 6 || y < 2000 || y > 2255)
                return "error usage: host set-time YYYY-MM-DDTHH:MM:SS[.hh]|now\n";
        }
        s.year = static_cast<u8>(y - 2000);
        s.month = static_cast<u8>(mo);
        s.mday = static_cast<u8>(d);
        s.hour = static_cast<u8>(h);
        s.min = static_cast<u8>(mi);
        s.sec = static_cast<u8>(sec);
        s.sec100 = static_cast<u8>(hs);
        store_cmd(PC_CMD_TIME, &s, sizeof s, HOST_CMD_SET_TIME);
        return reply;
    }
    if (c == "set-time-raw" && w.size() == 11) {
        // Nine bytes as the record carries them: sec100 sec min hour mday wday month year status.
        u8 raw[sizeof(DRAV_STIME)];
        for (size_t i = 0; i < sizeof raw; i++) {
            long long v;
            if (!parse_num(w[2 + i], &v) || v < 0 || v > 255)
                return usage;
            raw[i] = static_cast<u8>(v);
        }
        store_cmd(PC_CMD_TIME, raw, sizeof raw, HOST_CMD_SET_TIME);
        return reply;
    }
    if (c == "time-offset" && w.size() == 3) {
        long long ns;
        // The record carries the offset as 32-bit nanoseconds, so it reaches about 2.147 seconds
        // either way.
        if (!parse_num(w[2], &ns) || ns < INT32_MIN || ns > INT32_MAX)
            return usage;
        HOST_TIME_OFFSET off{0, static_cast<i32>(ns), 0};
        store_cmd(PC_CMD_TIME_OFFSET, &off, sizeof off, HOST_CMD_TIME_OFFSET);
        return reply;
    }
    if (c == "irig" && w.size() == 4) {
        long long code, flags;
        if (!parse_num(w[2], &code) || !parse_num(w[3], &flags) || code < 0 || code > 0xFFFF || flags < 0 ||
            flags > 0xFFFF)
            return usage;
        // Starts from the IRIG record the module last published, if there is one, so that changing
        // the code and flags keeps its other fields.
        IRIG_INFO info{};
        if (auto it = module_cmd_.find(PC_CMD_IRIG_WRITE); it != module_cmd_.end() && it->second.size() == sizeof info)
            std::memcpy(&info, it->second.data(), sizeof info);
        info.settings.icode = static_cast<u16>(code);
        info.settings.flags = static_cast<u16>(flags);
        store_cmd(PC_CMD_IRIG_READ, &info, sizeof info, HOST_CMD_SET_IRIG);
        return reply;
    }
    if (c == "sernum" && w.size() == 3) {
        char s[HOST_SERNUM_LEN] = {};
        // 16 characters without a NUL, as the host sends them.
        std::memcpy(s, w[2].data(), std::min(w[2].size(), sizeof s));
        store_cmd(PC_CMD_HOST_SERNUM, s, sizeof s, HOST_CMD_SET_SERNUM);
        return reply;
    }
    if (c == "osc" && w.size() == 4) {
        long long type, flags;
        if (!parse_num(w[2], &type) || !parse_num(w[3], &flags) || type < 0 || type > 255 || flags < 0 ||
            flags > 255)
            return usage;
        // The host sends a whole block, so everything but the two oscillator fields comes from the
        // module's block or the default. The fixed offsets stay within bounds because request()
        // stores a module block only at its full size.
        bytes info = module_block_.count(PC_GPS_RECEIVER_INFO) ? module_block_[PC_GPS_RECEIVER_INFO]
                                                                : default_receiver_info();
        info[offsetof(RECEIVER_INFO, osc_type)] = static_cast<u8>(type);
        info[offsetof(RECEIVER_INFO, osc_flags)] = static_cast<u8>(flags);
        host_block_[PC_GPS_RECEIVER_INFO] = std::move(info);
        queue_code(HOST_CMD_SET_OSC);
        return reply;
    }
    if (c == "write-block" && w.size() == 4) {
        // write-block N HEX: any length, so that the module's size check is seen.
        long long n;
        bytes data;
        if (!parse_num(w[2], &n) || n < 0 || n > 0xFF || !kvt::board::hex_bytes(w[3], &data) || data.size() > 4096)
            return usage;
        const u32 code = static_cast<u32>(n);
        host_block_[code] = std::move(data);
        // The host announces the output and unicast-master blocks by the
        // code of their single records.
        u32 announced = code;
        if (code == PC_GPS_ALL_POUT_INFO)
            announced = PC_GPS_POUT_SETTINGS_IDX;
        else if (code == PC_GPS_ALL_PTP_UC_MASTER_INFO)
            announced = PC_GPS_PTP_UC_MASTER_SETTINGS_IDX;
        // The block number sits in the high byte: 24 is 0x18 and is announced as 0x1851. Limiting
        // N to 0xFF keeps the code within 16 bits.
        queue_code(HOST_CMD_BLOCK_WRITTEN(announced));
        return reply;
    }
    if (c == "queue" && w.size() >= 3) {
        // The words are checked completely before the first code is queued, so one bad word leaves
        // the queue as it was.
        std::vector<u16> codes;
        for (size_t i = 2; i < w.size(); i++) {
            long long v;
            if (!parse_num(w[i], &v) || v < 0 || v > 0xFFFF)
                return usage;
            codes.push_back(static_cast<u16>(v));
        }
        for (u16 code : codes)
            queue_code(code);
        return reply;
    }
    if ((c == "read-block" || c == "read-cmd") && w.size() == 3) {
        long long n;
        if (!parse_num(w[2], &n) || n < 0 || n > 0xFF)
            return usage;
        auto &store = c == "read-block" ? module_block_ : module_cmd_;
        auto it = store.find(static_cast<u32>(n));
        if (it == store.end())
            return "error nothing written\n";
        // Writes of command data are not counted, so read-cmd reports 1 for whatever it finds.
        unsigned writes = c == "read-block" ? module_block_writes_[it->first] : 1;
        return reply + kvt::board::hex_text(it->second.data(), it->second.size()) + "\nwrites " + std::to_string(writes) + "\n";
    }
    if (c == "fail" && w.size() == 3) {
        long long n;
        if (!parse_num(w[2], &n) || n < 0 || n > 0xFF)
            return usage;
        fail_next_.insert(static_cast<u32>(n));
        return reply;
    }
    if (c == "state" && w.size() == 2) {
        reply += "queued " + std::to_string(codes_.size()) + "\nrefused " + std::to_string(refused_) + "\n";
        for (auto &[code, n] : module_block_writes_)
            reply += "block " + std::to_string(code) + " writes " + std::to_string(n) + "\n";
        return reply;
    }
    return usage;
}

} // namespace kvt::board

// ---- the driver's side ------------------------------------------------------
extern "C" {

// model_mu stays held for the whole call, not just the lookup, so the model cannot be destroyed
// underneath it. The driver's calls therefore run one at a time.
long kvt_host_model_read(unsigned long user_addr, unsigned long count)
{
    std::lock_guard lk(kvt::board::model_mu);
    return kvt::board::the_model ? kvt::board::the_model->read(user_addr, count) : -ENODEV;
}

long kvt_host_model_ioctl(unsigned int cmd, unsigned long arg)
{
    std::lock_guard lk(kvt::board::model_mu);
    return kvt::board::the_model ? kvt::board::the_model->ioctl(cmd, arg) : -ENODEV;
}

int kvt_host_model_readable(void)
{
    std::lock_guard lk(kvt::board::model_mu);
    return kvt::board::the_model && kvt::board::the_model->readable() ? 1 : 0;
}
}
