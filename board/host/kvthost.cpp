// kvthost: acts as the PCI host of a running board (its control socket).
//
//   kvthost set-time YYYY-MM-DDTHH:MM:SS[.hh]|now    the host's time (UTC)
//   kvthost set-time-raw B0 .. B8                    the 9 bytes of the time record
//   kvthost time-offset NS                           TSU minus host, ns
//   kvthost irig CODE FLAGS | sernum TEXT | osc TYPE FLAGS
//   kvthost write-block N HEX                        any block, any length
//   kvthost write-block 24 ip=A mask=M [gw=G] [bcast=B] [flags=F] [vlan=V]
//   kvthost queue CODE...                            raw host command codes
//   kvthost read-block N [--decode] | read-cmd CODE  what the module published
//   kvthost fail CODE                                the module's next read of CODE fails
//   kvthost state | journal
//
// Exit status 0 when the board answered "ok", 1 otherwise, 2 for bad usage.
#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "control.h"
#include "hex_text.h"
#include "kvt_host_blocks.h"
#include "kvt_log.h"

// Turns the command line into one request line for the running board, sends it and prints the
// answer. main() joins the arguments behind the word "host", except that "journal" is sent alone
// and IPv4 settings given as key=value words are first encoded to hex. The answer is printed as it
// came, filtered to the host's entries for the journal, or unpacked by decode() when --decode is
// given with read-block.
const char *const kvt_program_name = "kvthost";

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kvthost set-time|set-time-raw|time-offset|irig|sernum|osc|write-block|queue|"
                         "read-block|read-cmd|fail|state|journal ...\n");
    return 2;
}



// *out is in host byte order, the form the settings structure holds here, and is left alone when
// the text is not an IPv4 address.
bool ip4(const std::string &s, u32 *out)
{
    in_addr a;
    if (inet_pton(AF_INET, s.c_str(), &a) != 1)
        return false;
    *out = ntohl(a.s_addr);
    return true;
}

std::string ip4_text(u32 v)
{
    char b[INET_ADDRSTRLEN];
    in_addr a{htonl(v)};
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

// The IPv4 settings block from key=value words → its hex, empty on a bad word.
std::string encode_ip4(const std::vector<std::string> &kv)
{
    // Starts at zero, so a key that is not given sends 0. The empty string can stand for failure
    // because the hex of a valid block is not empty.
    IP4_SETTINGS s{};
    for (auto &w : kv) {
        auto eq = w.find('=');
        if (eq == std::string::npos)
            return "";
        std::string k = w.substr(0, eq), v = w.substr(eq + 1);
        bool ok = true;
        u32 a = 0;
        if (k == "ip" || k == "mask" || k == "gw" || k == "bcast") {
            ok = ip4(v, &a);
            (k == "ip" ? s.ip_addr : k == "mask" ? s.netmask : k == "gw" ? s.gateway : s.broad_addr) = a;
        }
        else if (k == "flags")
            s.flags = static_cast<u16>(std::strtoul(v.c_str(), nullptr, 0));
        else if (k == "vlan")
            s.vlan_cfg = static_cast<u16>(std::strtoul(v.c_str(), nullptr, 0));
        else
            ok = false;
        if (!ok)
            return "";
    }
    // A missing broadcast address is built by setting the host bits: under the netmask 0xFFFFFF00
    // the last byte becomes 0xFF. An explicit bcast of 0 counts as missing.
    if (s.broad_addr == 0 && s.netmask != 0)
        s.broad_addr = s.ip_addr | ~s.netmask;
    return kvt::board::hex_text(&s, sizeof s);
}

std::string text_field(const char *p, size_t n)
{
    // A field may be filled to its last byte with no NUL, as a 16-character serial number can be,
    // so the search stops at the end of the field.
    return std::string(p, strnlen(p, n));
}

// Decodes a block published by the module; false when its size is not the block's.
bool decode(long code, const std::vector<u8> &b, std::ostringstream &o)
{
    // A block is copied into a structure only when its length is exactly that of the structure,
    // which keeps the copies within b. Unknown codes and other lengths fall through to false.
    auto fits = [&](size_t n) { return b.size() == n; };
    if (code == PC_GPS_PTP_STATE && fits(sizeof(PTP_STATE))) {
        PTP_STATE s;
        std::memcpy(&s, b.data(), sizeof s);
        // Seconds and nanoseconds are joined in 64 bits, as 32 would overflow after about two
        // seconds: secs -1 with nano_secs 500000000 prints -500000000. The unsigned() casts keep a
        // byte-sized field from printing as a character, and std::hex stays in force until
        // std::dec.
        o << "port_state " << unsigned(s.port_state) << "\nflags 0x" << std::hex << s.flags << std::dec
          << "\noffset_ns " << (static_cast<long long>(s.offset.secs) * 1000000000LL + s.offset.nano_secs)
          << "\npath_delay_ns "
          << (static_cast<long long>(s.path_delay.secs) * 1000000000LL + s.path_delay.nano_secs)
          << "\nmean_path_delay_ns "
          << (static_cast<long long>(s.mean_path_delay.secs) * 1000000000LL + s.mean_path_delay.nano_secs)
          << "\ngm_id " << kvt::board::hex_text(s.gm_id, sizeof s.gm_id) << "\nclock_class " << unsigned(s.clock_class)
          << "\nclock_accuracy " << unsigned(s.clock_accuracy) << "\ntsu_secs " << s.tsu_secs << "\ndomain "
          << unsigned(s.domain_number) << "\nutc_offset " << s.utc_offset << "\nosc_dac_cal " << s.osc_dac_cal
          << "\n";
        return true;
    }
    if ((code == PC_GPS_IP4_STATE || code == PC_GPS_IP4_SETTINGS) && fits(sizeof(IP4_SETTINGS))) {
        IP4_SETTINGS s;
        std::memcpy(&s, b.data(), sizeof s);
        o << "ip " << ip4_text(s.ip_addr) << "\nmask " << ip4_text(s.netmask) << "\nbcast " << ip4_text(s.broad_addr)
          << "\ngw " << ip4_text(s.gateway) << "\nflags 0x" << std::hex << s.flags << "\nvlan 0x" << s.vlan_cfg
          << std::dec << "\n";
        return true;
    }
    if (code == PC_GPS_LAN_IF_INFO && fits(sizeof(LAN_IF_INFO))) {
        LAN_IF_INFO s;
        std::memcpy(&s, b.data(), sizeof s);
        char mac[32];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", s.mac_addr[0], s.mac_addr[1], s.mac_addr[2],
                      s.mac_addr[3], s.mac_addr[4], s.mac_addr[5]);
        o << "type " << s.type << "\nmac " << mac << "\nflags 0x" << std::hex << s.flags << std::dec << "\n";
        return true;
    }
    if (code == PC_GPS_RECEIVER_INFO && fits(sizeof(RECEIVER_INFO))) {
        RECEIVER_INFO s;
        std::memcpy(&s, b.data(), sizeof s);
        o << "model " << text_field(s.model_name, sizeof s.model_name) << "\nsw_rev "
          << text_field(s.sw_rev.name, sizeof s.sw_rev.name) << "\nsernum " << text_field(s.sernum, sizeof s.sernum)
          << "\nepld_name " << text_field(s.epld_name, sizeof s.epld_name) << "\nosc_type " << unsigned(s.osc_type)
          << "\nosc_flags " << unsigned(s.osc_flags) << "\n";
        return true;
    }
    if (code == PC_GPS_PTP_UC_MASTER_CFG_LIMITS && fits(sizeof(PTP_UC_MASTER_CFG_LIMITS))) {
        PTP_UC_MASTER_CFG_LIMITS s;
        std::memcpy(&s, b.data(), sizeof s);
        o << "n_supp_master " << s.n_supp_master << "\nsync_intv " << s.sync_intv_min << " " << s.sync_intv_max
          << "\nann_intv " << s.ann_intv_min << " " << s.ann_intv_max << "\ndelay_req_intv " << s.delay_req_intv_min
          << " " << s.delay_req_intv_max << "\n";
        return true;
    }
    if (code == PC_GPS_ENABLE_FLAGS && fits(sizeof(ENABLE_FLAGS))) {
        ENABLE_FLAGS s;
        std::memcpy(&s, b.data(), sizeof s);
        o << "pulses " << s.pulses << "\n";
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The arguments are joined with blanks into one line and reach the host model as separate
    // words, so a blank inside an argument would shift the words after it.
    for (auto &a : args)
        if (a.find_first_of("\n ") != std::string::npos) {
            std::fprintf(stderr, "kvthost: blank or newline in argument\n");
            return 2;
        }
    const std::string &c = args[0];
    bool want_decode = false;
    std::string line = c == "journal" ? "journal" : "host";
    // Raw hex holds no '=', so its presence tells key=value words from a plain block. The test is
    // for the text "24"; the same number written as 0x18 is passed on unencoded.
    if (c == "write-block" && args.size() >= 3 && args[1] == "24" && args[2].find('=') != std::string::npos) {
        std::string h = encode_ip4(std::vector<std::string>(args.begin() + 2, args.end()));
        if (h.empty())
            return usage();
        line += " write-block 24 " + h;
    } else if (c != "journal") {
        for (auto &a : args) {
            // Handled here and not sent, because the host model checks the word count and would
            // answer with its usage text.
            if (a == "--decode") {
                want_decode = true;
                continue;
            }
            line += " " + a;
        }
    }
    std::string status, body;
    if (!kvt::board::board_request(line, &status, &body)) {
        std::fprintf(stderr, "kvthost: %s\n", status.c_str());
        return 1;
    }
    if (status != "ok") {
        std::fprintf(stderr, "kvthost: %s\n", status.c_str());
        return 1;
    }
    if (c == "journal") {
        // The host's side of the board's journal: its commands and the node's requests.
        std::istringstream in(body);
        std::string l;
        while (std::getline(in, l))
            if (l.find(" host ") != std::string::npos)
                std::printf("%s\n", l.c_str());
        return 0;
    }
    if (want_decode && c == "read-block" && args.size() >= 2) {
        std::vector<u8> b;
        // The host model puts the block's hex on the first line and the write count on the next,
        // so the rest is cut off before decoding.
        std::string first = body.substr(0, body.find('\n'));
        std::ostringstream o;
        // Base 0 reads the block number as the host model does, so 0x18 and 24 select the same
        // structure.
        if (!kvt::board::hex_bytes(first, &b) || !decode(std::strtol(args[1].c_str(), nullptr, 0), b, o)) {
            std::fprintf(stderr, "kvthost: cannot decode block %s of %zu bytes\n", args[1].c_str(), b.size());
            return 1;
        }
        std::fputs(o.str().c_str(), stdout);
        return 0;
    }
    std::fputs(body.c_str(), stdout);
    return 0;
}
