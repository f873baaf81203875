// One simulated board: see board.h. The control commands are at the end.
#include "board.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace kvt::board {

// Wires the models together in dependency order: log sink first, then the register windows, the
// interrupt line, the device nodes and last the module table. No module is loaded here; that
// happens later through the insmod command.
Board::Board(std::string devdir) : devdir_(std::move(devdir))
{
    // The sink goes in first so that kernel lines caused by the steps below reach the journal.
    // Each line must start with a three-character priority such as "<6>", because the text is cut
    // at offset 3. The mutex keeps forward_kernel_log() from closing the descriptor during a send,
    // and MSG_DONTWAIT drops a line rather than stall the kernel when syslog is full.
    kernel_set_log_sink([this](const std::string &line) {
        journal_.add("kern", line);
        std::lock_guard lk(klog_mu_);
        if (klog_fd_ >= 0) {
            // "<N>text" -> "<N>kernel: text"; facility 0 is the kernel's.
            std::string msg = line.substr(0, 3) + "kernel: " + line.substr(3);
            (void)::send(klog_fd_, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    });
    bus_attach(FPGA_WINDOW_PHYS, FPGA_WINDOW_SIZE, &fpga_);
    bus_attach(PxaMemc::kPhys, PxaMemc::kSize, &memc_);
    bus_attach(PxaGpio::kPhys, PxaGpio::kSize, &gpio_);
    // Passes the level on, not an edge: the line stays raised until the FPGA model reports false.
    fpga_.set_irq_output([](bool level) { irq_set_line(kFpgaIrq, level); });
    // The listener is registered before the module table exists, so no insmod through that table
    // can come ahead of it.
    nodes_ = std::make_unique<DevNodeServer>(devdir_, [this](const std::string &l) { journal_.add("dev", l); });
    chrdev_set_listener(nodes_.get());
    host_ = std::make_unique<HostModel>(journal_);
    modules_ = std::make_unique<ModuleTable>(board_modules());
}

Board::~Board()
{
    // The node server first: closing its connections releases every open
    // file, so that the modules can be unloaded.
    chrdev_set_listener(nullptr);
    // The listener pointer was cleared just before, so the kernel no longer refers to the server
    // while it is destroyed.
    nodes_.reset();
    host_.reset();
    // A file released by its last user a moment ago may still be counted
    // (the readiness thread holds it briefly): give it that moment.
    for (auto &m : board_modules()) {
        // Only -EBUSY is retried, up to 2000 times 1 ms apart, so one busy module delays shutdown
        // by roughly two seconds. Success or another error ends the loop at once.
        for (int i = 0; i < 2000 && modules_->loaded(m.name) && modules_->rmmod(m.name) == -EBUSY; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The modules go before the hardware they use. Clearing the callback before lowering the line
    // matters too: the other way round, the model could raise it again.
    fpga_.set_irq_output({});
    irq_set_line(kFpgaIrq, false);
    bus_detach(FPGA_WINDOW_PHYS);
    bus_detach(PxaMemc::kPhys);
    bus_detach(PxaGpio::kPhys);
    // The sink captures this, so it must be gone before the journal and the mutex are destroyed,
    // and before the descriptor it sends on is closed.
    kernel_set_log_sink({});
    if (klog_fd_ >= 0)
        ::close(klog_fd_);
}

// Connects the new socket completely before touching the current one, so a failed call leaves
// existing forwarding as it was. A second successful call replaces the first target.
bool Board::forward_kernel_log(const std::string &syslog_socket)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, so a length equal to the array size is already
    // too long.
    if (syslog_socket.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, syslog_socket.c_str(), syslog_socket.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return false;
    }
    // Closing the old descriptor and storing the new one happen under one lock, so the log sink
    // sees either the old or the new, not a closed one.
    std::lock_guard lk(klog_mu_);
    if (klog_fd_ >= 0)
        ::close(klog_fd_);
    klog_fd_ = fd;
    return true;
}

namespace {

// Splits at runs of white space. There is no quoting, so an argument cannot contain a blank, and a
// line of blanks gives an empty vector.
std::vector<std::string> split(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Base 0 lets the prefix choose: "0x10" is 16, "010" is 8, "16" is 16. The whole word must be a
// number, and *v is written only on success.
bool parse_u64(const std::string &s, uint64_t *v)
{
    if (s.empty())
        return false;
    // strtoull sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    char *end = nullptr;
    unsigned long long x = std::strtoull(s.c_str(), &end, 0);
    // The sign needs its own test because strtoull accepts "-1" and wraps it to the largest value.
    if (errno || *end || s[0] == '-')
        return false;
    *v = x;
    return true;
}

// Signed counterpart with the same prefixes, so "-0x10" is -16. A value outside 64 bits sets errno
// and is refused.
bool parse_i64(const std::string &s, int64_t *v)
{
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    long long x = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end)
        return false;
    *v = x;
    return true;
}

// Takes the forms strtod knows, so "1e3" is 1000, while "1.5x" is refused for the text left over.
bool parse_double(const std::string &s, double *v)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    double x = std::strtod(s.c_str(), &end);
    if (*end)
        return false;
    *v = x;
    return true;
}

// key=value arguments after the command word.
bool parse_kv(const std::vector<std::string> &w, size_t from, std::vector<std::pair<std::string, std::string>> *kv)
{
    for (size_t i = from; i < w.size(); i++) {
        // The first '=' divides the word, so a value may be empty or contain further '=' signs,
        // but a key may not be empty.
        auto eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        // Order and duplicates are kept. Callers apply the pairs in turn, so the last of a
        // repeated key wins.
        kv->emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
    }
    return true;
}

// Expects a negative errno value: -2 gives "error -2 No such file or directory".
std::string err(int rc)
{
    return "error " + std::to_string(rc) + " " + std::strerror(-rc) + "\n";
}

// Four digits, zero-padded: 5 gives "0x0005", which with its NUL takes 7 of the 8 bytes.
std::string hex16(u16 v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

// "insmod /lib/modules/tsudev.ko" names the module "tsudev".
std::string module_name(std::string arg)
{
    auto slash = arg.rfind('/');
    if (slash != std::string::npos)
        arg = arg.substr(slash + 1);
    // The length must exceed 3, so a bare ".ko" stays as it is instead of becoming an empty name.
    if (arg.size() > 3 && arg.compare(arg.size() - 3, 3, ".ko") == 0)
        arg.resize(arg.size() - 3);
    return arg;
}

bool parse_clock_id(const std::string &s, u8 out[8])
{
    // Scanned into full integers so that an octet such as "100" shows up as out of range below
    // instead of being cut to 8 bits.
    unsigned v[8];
    if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) !=
        8)
        return false;
    // Octets are stored as they are checked, so out may be partly overwritten when this returns
    // false. The caller must then discard it.
    for (int i = 0; i < 8; i++) {
        if (v[i] > 0xFF)
            return false;
        out[i] = static_cast<u8>(v[i]);
    }
    return true;
}

// BOARD_IF and BOARD_LAN_PORT of the board's network file; names that are
// no interface names are refused.
bool read_board_net(std::string *board_if, std::string *lan_port)
{
    // The unique_ptr closes the file on every way out of the function.
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen("/run/board/net", "re"), std::fclose);
    if (!f)
        return false;
    char line[256];
    auto ifname_ok = [](const std::string &s) {
        // Linux interface names hold at most 15 characters plus the NUL.
        if (s.empty() || s.size() >= 16)
            return false;
        // The cast is needed because isalnum is undefined for negative char values.
        for (char ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '-')
                return false;
        return true;
    };
    while (std::fgets(line, sizeof line, f.get())) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        // rfind with position 0 is a prefix test, and 9 and 15 are the lengths of the two
        // prefixes. A repeated key overwrites the earlier value.
        if (l.rfind("BOARD_IF=", 0) == 0)
            *board_if = l.substr(9);
        else if (l.rfind("BOARD_LAN_PORT=", 0) == 0)
            *lan_port = l.substr(15);

    }
    // A key that did not occur leaves the caller's empty string, which the name check refuses, so
    // both keys are required.
    return ifname_ok(*board_if) && ifname_ok(*lan_port);
}

} // namespace

// Dispatches on the first word, each branch returning its complete reply. Wrong arguments give the
// usage error built in bad; failures of the models have their own texts.
std::string Board::command(const std::string &line)
{
    auto w = split(line);
    if (w.empty())
        return "error empty command\n";
    // "note KIND TEXT": a line of another component of the board (the USB
    // microcontroller model) in this journal, in its place in time.
    if (w[0] == "note") {
        if (w.size() < 3)
            return "error usage: note\n";
        // The search for the kind starts behind the command word, so a kind such as "not" is not
        // found inside "note". For "note usb reset  done" kind is 5 and text is 9; cutting from
        // the original line keeps the double blank that split() would lose.
        size_t kind = line.find(w[1], line.find("note") + 4);
        size_t text = line.find_first_not_of(" \t", kind + w[1].size());
        journal_.add(w[1], line.substr(text));
        return "ok\n";
    }
    // Recorded before it runs, so the entry stands ahead of whatever the command causes. Notes
    // have returned by now and get no "cmd" entry.
    journal_.add("cmd", line);
    const std::string &c = w[0];
    const std::string bad = "error usage: " + c + "\n";

    if (c == "insmod" || c == "rmmod") {
        if (w.size() != 2)
            return bad;
        std::string name = module_name(w[1]);
        int rc = c == "insmod" ? modules_->insmod(name) : modules_->rmmod(name);
        // err() needs a negative code, so a positive result from a module is reported as -EINVAL.
        return rc == 0 ? "ok\n" : err(rc < 0 ? rc : -EINVAL);
    }
    if (c == "lsmod")
        return "ok\n" + modules_->lsmod();

    if (c == "fpga-program") {
        std::vector<std::pair<std::string, std::string>> kv;
        if (!parse_kv(w, 1, &kv))
            return bad;
        // Keys that are not given keep the defaults of Config.
        FpgaModel::Config cfg;
        for (auto &[k, v] : kv) {
            uint64_t x;
            // Every value must fit 16 bits. The 8-bit keys test again below, so version=0x100
            // falls through to the usage error.
            if (!parse_u64(v, &x) || x > 0xFFFF)
                return bad;
            if (k == "id")
                cfg.id = static_cast<u16>(x);
            else if (k == "version" && x <= 0xFF)
                cfg.version = static_cast<u8>(x);
            else if (k == "intf" && x <= 0xFF)
                cfg.intf_version = static_cast<u8>(x);
            else if (k == "features")
                cfg.features = static_cast<u16>(x);
            else if (k == "clkres")
                cfg.clk_res = static_cast<u16>(x);
            else
                return bad;
        }
        // Reached only when all pairs were accepted, so a bad argument leaves the FPGA as it was.
        fpga_.program(cfg);
        return "ok\n";
    }
    if (c == "fpga-unprogram") {
        fpga_.unprogram();
        return "ok\n";
    }
    if (c == "fpga-state") {
        auto cfg = fpga_.config();
        std::ostringstream o;
        // The UTC offset is a signed 16-bit value, so 0xFFDB prints as -37. The leap times are
        // joined from a high and a low register, and the flag of fifo_size() selects the transmit
        // FIFO when true.
        o << "ok\nprogrammed " << (fpga_.programmed() ? 1 : 0) << "\nid " << hex16(cfg.id) << "\nversion "
          << hex16(cfg.version) << "\nintf " << hex16(cfg.intf_version) << "\nfeatures " << hex16(cfg.features)
          << "\nclkres " << cfg.clk_res << "\nglobal_ctrl " << hex16(fpga_.global_ctrl()) << "\nirq_enable "
          << hex16(fpga_.irq_enable()) << "\nclock_ctrl " << hex16(fpga_.clock_ctrl()) << "\npacket_matcher "
          << fpga_.packet_matcher() << "\ngpio " << hex16(fpga_.gpio_out()) << "\nmux " << hex16(fpga_.mux())
          << "\nstatus " << hex16(fpga_.status_word()) << "\nucap_armed " << fpga_.capture_armed(0) << " "
          << fpga_.capture_armed(1) << "\nrx_fifo " << fpga_.fifo_size(false) << "\ntx_fifo " << fpga_.fifo_size(true)
          << "\nresets " << fpga_.resets() << "\ninterleaved " << fpga_.interleaved_sequences() << "\nutc_offset "
          << static_cast<i16>(fpga_.reg_written(FPGA_REG_UTC_OFFSET)) << "\nleap_time "
          << (fpga_.reg_written(FPGA_REG_LEAP_TIME_HI) << 16 | fpga_.reg_written(FPGA_REG_LEAP_TIME_LO))
          << "\nleap_ann "
          << (fpga_.reg_written(FPGA_REG_LEAP_ANN_HI) << 16 | fpga_.reg_written(FPGA_REG_LEAP_ANN_LO));
        for (int n = 0; n < 2; n++) {
            // p[0] is the control word, p[1] the low and p[2] the high half of the tick count.
            auto p = fpga_.pout(n);
            // The delay counts clock ticks from 500 ms before the second boundary.
            auto ticks = static_cast<int32_t>(static_cast<u32>(p[2]) << 16 | p[1]);
            // Widened before multiplying, as the product can exceed 32 bits. With clk_res 8,
            // 62500000 ticks give a shift of 0 and 62500125 ticks give 1000 ns. Without the delay
            // bit the count has no effect and 0 is shown.
            int64_t shift = (p[0] & FPGA_POUT_CTRL_DELAY_ON)
                                ? static_cast<int64_t>(ticks) * fpga_.config().clk_res - 500000000LL
                                : 0;
            o << "\npout" << n << " ctrl=" << p[0] << " ticks=" << ticks << " shift_ns=" << shift;
        }
        auto mac = fpga_.mac();
        char macs[32];
        std::snprintf(macs, sizeof macs, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        // std::hex stays set on the stream, so msc1 comes last; a decimal field added behind it
        // would print in hexadecimal.
        o << "\nmac " << macs << "\nmsc1 " << std::hex << "0x" << memc_.msc(1) << "\n";
        return o.str();
    }
    if (c == "fifo-push") {
        // fifo-push rx|tx SEC NSEC SEQ [version=2] [clock=a:b:..] [port=1]
        //   SEC NSEC "now" takes the TSU time now
        if (w.size() < 5 || (w[1] != "rx" && w[1] != "tx"))
            return bad;
        uint64_t sec, nsec, seq;
        if (w[2] == "now") {
            // One reading supplies both parts, so they cannot straddle a second: 5000000123
            // becomes 5 and 123.
            int64_t t = clock_.now_ns();
            sec = static_cast<uint64_t>(t / 1000000000LL);
            nsec = static_cast<uint64_t>(t % 1000000000LL);
            // "now" stands for the whole time, so it must be given for both SEC and NSEC.
            if (w[3] != "now")
                return bad;
        } else if (!parse_u64(w[2], &sec) || !parse_u64(w[3], &nsec) || sec > 0xFFFFFFFFu || nsec > 0xFFFFFFFFu) {
            return bad;
        }
        if (!parse_u64(w[4], &seq) || seq > 0xFFFF)
            return bad;
        // Defaults for an entry whose options leave out clock, version or port.
        u8 id[8] = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01};
        uint64_t version = 2, port = 1;
        std::vector<std::pair<std::string, std::string>> kv;
        if (!parse_kv(w, 5, &kv))
            return bad;
        // An unknown key and a known key with a bad value both end at the usage error. Nothing has
        // been pushed by then.
        for (auto &[k, v] : kv) {
            if (k == "version" && parse_u64(v, &version) && version <= 0xFF)
                continue;
            if (k == "port" && parse_u64(v, &port) && port <= 0xFFFF)
                continue;
            if (k == "clock" && parse_clock_id(v, id))
                continue;
            return bad;
        }
        auto e = FpgaModel::make_entry(static_cast<u32>(sec), static_cast<u32>(nsec), static_cast<u8>(version), id,
                                       static_cast<u16>(port), static_cast<u16>(seq));
        // A well-formed entry that the FIFO does not take gets its own error, so scripts can tell
        // it from a usage mistake.
        return fpga_.push_entry(w[1] == "tx", e) ? "ok\n" : "error entry not stored\n";
    }
    if (c == "capture") {
        // capture 0|1 SEC NSEC, or capture 0|1 now (an edge at the TSU time now)
        uint64_t in, sec, nsec;
        // The three-word form is tried first. If its input number is bad, the word count fails the
        // four-word test and the usage error follows.
        if (w.size() == 3 && w[2] == "now" && parse_u64(w[1], &in) && in <= 1) {
            int64_t t = clock_.now_ns();
            sec = static_cast<uint64_t>(t / 1000000000LL) & 0xFFFFFFFFu;
            nsec = static_cast<uint64_t>(t % 1000000000LL);
        } else if (w.size() != 4 || !parse_u64(w[1], &in) || in > 1 || !parse_u64(w[2], &sec) ||
                   !parse_u64(w[3], &nsec) || sec > 0xFFFFFFFFu || nsec > 0xFFFFFFFFu) {
            return bad;
        }
        // A capture on an input that is not armed is reported, not silently dropped.
        return fpga_.capture(static_cast<int>(in), static_cast<u32>(sec), static_cast<u32>(nsec))
                   ? "ok\n"
                   : "error input not armed\n";
    }
    if (c == "tsu") {
        char b[256];
        // The getters are called separately, so time_ns and error_ns need not belong to the same
        // instant.
        std::snprintf(b, sizeof b, "ok\ntime_ns %" PRId64 "\nerror_ns %" PRId64 "\ndac %d\nrate_ppb %.3f\n",
                      clock_.now_ns(), clock_.error_ns(), clock_.dac(), clock_.rate_ppb());
        return b;
    }
    if (c == "tsu-set") {
        // tsu-set [dac=N] [dac_bits=N] [y_off_ppb=X] [gain_ppb=X] [wander_ppb=X] [wander_period_s=X] [truth_offset_ns=N] [time_ns=N]
        std::vector<std::pair<std::string, std::string>> kv;
        if (w.size() < 2 || !parse_kv(w, 1, &kv))
            return bad;
        // Pairs take effect one by one. "dac=100 gain_ppb=0" sets the DAC and then answers with
        // the usage error, since the gain must be positive.
        for (auto &[k, v] : kv) {
            int64_t i;
            double d;
            if (k == "dac" && parse_i64(v, &i))
                clock_.set_dac(static_cast<int>(i));
            else if (k == "dac_bits" && parse_i64(v, &i))
                clock_.set_dac_bits(static_cast<int>(i));
            else if (k == "y_off_ppb" && parse_double(v, &d))
                clock_.set_y_off_ppb(d);
            else if (k == "gain_ppb" && parse_double(v, &d) && d > 0)
                clock_.set_gain_ppb_per_count(d);
            else if (k == "wander_ppb" && parse_double(v, &d))
                clock_.set_wander_ppb(d);
            else if (k == "wander_period_s" && parse_double(v, &d) && d >= 0)
                clock_.set_wander_period_s(d);
            else if (k == "truth_offset_ns" && parse_i64(v, &i))
                clock_.set_truth_offset_ns(i);
            else if (k == "time_ns" && parse_i64(v, &i))
                clock_.set_time_ns(i);
            else
                return bad;
        }
        return "ok\n";
    }
    if (c == "kvars") {
        std::ostringstream o;
        // Read directly from the variables in this process, without going through a device node or
        // a register.
        o << "ok\nutc_offs " << utc_offs << "\npps_cap_src " << pps_cap_src << "\nleap_info "
          << leap_info.leaps_to_insert << " " << leap_info.time << " " << leap_info.ann_intv << "\n";
        for (auto &r : ucap_fifo_snapshot())
            o << "ucap " << r.cap_src << " " << r.sec << " " << r.nsec << " " << hex16(r.status_x) << "\n";
        return o.str();
    }
    if (c == "fault") {
        // fault [stuck=MASK] [count0=0|1] [irq=RC] [writepos=N] [cfgstatus=1: the status line never rises]
        std::vector<std::pair<std::string, std::string>> kv;
        if (w.size() < 2 || !parse_kv(w, 1, &kv))
            return bad;
        // As in tsu-set, pairs before a bad one stay applied. irq takes 0 or a negative error
        // code, and count0 treats every non-zero number as on.
        for (auto &[k, v] : kv) {
            uint64_t x;
            int64_t i;
            if (k == "stuck" && parse_u64(v, &x) && x <= 0xFFFF)
                fpga_.fault_stuck_bits(static_cast<u16>(x));
            else if (k == "count0" && parse_u64(v, &x))
                fpga_.fault_count_zero_for_one(x != 0);
            else if (k == "irq" && parse_i64(v, &i) && i <= 0)
                fault_request_irq(static_cast<int>(i));
            else if (k == "writepos" && parse_u64(v, &x) && x <= 3)
                fpga_.fault_time_write_position(static_cast<u16>(x));
            else if (k == "cfgstatus" && parse_u64(v, &x) && x <= 1)
                cfgport_.fault_status_never_rises(x != 0);
            else
                return bad;
        }
        return "ok\n";
    }
    if (c == "sniffer") {
        // sniffer [start|stop] [latency_ns=N]: start takes the interfaces
        // from the board's /run/board/net and the LAN from /run/board/lan-netns.
        for (size_t i = 1; i < w.size(); i++) {
            // Words act from left to right, so "latency_ns=500 start" sets the latency before the
            // sniffer runs. A bare "sniffer" skips the loop and only reports.
            int64_t ns;
            if (w[i] == "start") {
                std::string board_if, lan_port;
                if (!read_board_net(&board_if, &lan_port))
                    return "error no board network in /run/board/net\n";
                int rc = sniffer_.start(board_if, "/run/board/lan-netns", lan_port);
                if (rc < 0)
                    return err(rc);
            } else if (w[i] == "stop") {
                sniffer_.stop();
            } else if (w[i].rfind("latency_ns=", 0) == 0 && parse_i64(w[i].substr(11), &ns) && ns >= 0 &&
                       ns < 1000000) {
                // The accepted range is 0 to 999999 ns, just under a millisecond.
                sniffer_.set_tx_latency_ns(ns);
            } else {
                return bad;
            }
        }
        auto n = sniffer_.counts();
        std::ostringstream o;
        o << "ok\nrunning " << (sniffer_.running() ? 1 : 0) << "\nrx " << n.rx << "\ntx " << n.tx << "\nlost " << n.lost
          << "\nother " << n.other << "\nlatency_ns " << sniffer_.tx_latency_ns() << "\n";
        return o.str();
    }
    if (c == "cfgport") {
        // Taken once, so all the fields printed below come from the same call.
        auto s = cfgport_.state();
        std::ostringstream o;
        o << "ok\npulses " << s.pulses << "\naccepted " << s.accepted << "\noctets " << s.octets << "\nextra_clocks "
          << s.extra_clocks << "\nresult " << s.result << "\nfirst_bits ";
        // Written without separators: 1, 0, 1 appears as "101".
        for (int b : s.first_bits)
            o << b;
        o << "\n";
        return o.str();
    }
    if (c == "dmesg") {
        std::string out = "ok\n";
        for (auto &l : kernel_log())
            out += l + "\n";
        return out;
    }
    // The text includes the entry for this very command, added before the dispatch.
    if (c == "journal")
        return "ok\n" + journal_.text();
    if (c == "host")
        return host_->command(w);
    // This list is kept by hand, so a new command branch needs its name added here.
    if (c == "help")
        return "ok\ninsmod rmmod lsmod fpga-program fpga-unprogram fpga-state cfgport sniffer fifo-push capture tsu tsu-set "
               "kvars fault dmesg journal note host\n";    return "error unknown command " + c + "\n";
}

} // namespace kvt::board
