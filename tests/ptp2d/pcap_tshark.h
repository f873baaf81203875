/*
 * Turns payloads into a capture that tshark can read, and its text output back into strings a test
 * can compare. The usual path is tempPath for a name, a PcapUdpWriter checked with ok() and fed
 * through add(), then tsharkFields on the same path. The writer must be closed or destroyed before
 * tshark runs, since stdio may still hold buffered frames. The caller removes the file.
 */
#pragma once
// Test helpers: PTP payloads written into a pcap file as Ethernet/IPv4/UDP
// frames, and tshark's PTP dissector run over a capture, one row of fields
// per PTP message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace kvt_test {

class PcapUdpWriter {
public:
    explicit PcapUdpWriter(const std::string &path) : file_(std::fopen(path.c_str(), "wb"), &std::fclose)
    {
        if (!file_)
            return;
        // Values go out in the host's byte order; a reader learns that order from the magic
        // number. The fields add up to the 24-octet file header.
        const uint32_t magic = 0xa1b2c3d4, snap = 65535, link = 1; // Ethernet
        const uint16_t major = 2, minor = 4;
        const int32_t zone = 0;
        const uint32_t sigfigs = 0;
        put(&magic, 4), put(&major, 2), put(&minor, 2), put(&zone, 4), put(&sigfigs, 4), put(&snap, 4), put(&link, 4);
    }
    bool ok() const { return file_ != nullptr; }

    // One UDP datagram from src:sport to dst:dport (addresses in host order).
    void add(const uint8_t *payload, size_t length, uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport)
    {
        // Ethernet, IPv4 and UDP headers take 42 octets, so a 44-octet payload gives an 86-octet
        // frame. The zero fill also keeps both checksum fields at 0 while their sums are computed.
        std::vector<uint8_t> f(14 + 20 + 8 + length, 0);
        const uint8_t dmac[6] = {0x02, 0, 0, 0, 0, 0x02}, smac[6] = {0x02, 0, 0, 0, 0, 0x01};
        std::memcpy(&f[0], dmac, 6);
        std::memcpy(&f[6], smac, 6);
        f[12] = 0x08, f[13] = 0x00;
        uint8_t *ip = &f[14];
        ip[0] = 0x45;
        be16(ip + 2, (uint16_t)(20 + 8 + length));
        be16(ip + 4, ++ipId_);
        ip[8] = 64; // TTL
        ip[9] = 17; // UDP
        be32(ip + 12, src);
        be32(ip + 16, dst);
        be16(ip + 10, checksum(ip, 20, 0));
        uint8_t *udp = ip + 20;
        be16(udp, sport);
        be16(udp + 2, dport);
        be16(udp + 4, (uint16_t)(8 + length));
        std::memcpy(udp + 8, payload, length);
        // UDP's checksum also covers the addresses, the protocol number and the UDP length, which
        // are summed here as 16-bit words to seed checksum().
        uint32_t pseudo = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + 17 + (uint32_t)(8 + length);
        uint16_t c = checksum(udp, 8 + length, pseudo);
        // In UDP over IPv4 a checksum of 0 means none was computed, so a result of 0 is sent as
        // 0xFFFF.
        be16(udp + 6, c == 0 ? 0xFFFF : c);
        const uint32_t sec = 1797874042 + seconds_++, usec = 0, len = (uint32_t)f.size();
        put(&sec, 4), put(&usec, 4), put(&len, 4), put(&len, 4);
        put(f.data(), f.size());
    }
    void close() { file_.reset(); }

private:
    void put(const void *p, size_t n) { std::fwrite(p, 1, n, file_.get()); }
    static void be16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)(v >> 8), p[1] = (uint8_t)v; }
    static void be32(uint8_t *p, uint32_t v) { be16(p, (uint16_t)(v >> 16)), be16(p + 2, (uint16_t)v); }
    static uint16_t checksum(const uint8_t *p, size_t n, uint32_t sum)
    {
        for (size_t i = 0; i + 1 < n; i += 2)
            sum += (uint32_t)(p[i] << 8 | p[i + 1]);
        if (n & 1)
            sum += (uint32_t)(p[n - 1] << 8);
        // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return (uint16_t)~sum;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> file_;
    uint16_t ipId_ = 0;
    uint32_t seconds_ = 0;
};

inline bool haveTshark() { return std::system("tshark --version >/dev/null 2>&1") == 0; }

// Rows of `tshark -T fields` output for every PTP message in the capture;
// fields that occur several times are joined with '|'.
// A display filter narrows the messages further ("ip.src==10.77.0.2").
inline std::vector<std::vector<std::string>> tsharkFields(const std::string &capture,
                                                          const std::vector<std::string> &fields,
                                                          const std::string &filter = "")
{
    // The parentheses keep a filter containing || from escaping the ptp condition.
    std::string display = filter.empty() ? "ptp" : "ptp && (" + filter + ")";
    // Columns and repeated values need different separators, or a field that occurs twice would
    // shift the columns after it. The quotes stop the shell from treating | as a pipe.
    std::string cmd = "tshark -n -r '" + capture + "' -Y '" + display +
                      "' -T fields -E separator=, -E quote=n -E occurrence=a -E aggregator='|'";
    for (const std::string &f : fields)
        cmd += " -e " + f;
    cmd += " 2>/dev/null";
    std::vector<std::vector<std::string>> rows;
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), &pclose);
    if (!p)
        return rows;
    char line[8192];
    while (std::fgets(line, sizeof line, p.get())) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        std::vector<std::string> row;
        size_t start = 0;
        // Empty columns are kept, so "a,,b" gives three entries and a row's indexes still match
        // those of fields.
        for (;;) {
            size_t comma = s.find(',', start);
            row.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// A private file name under the build's temporary directory.
inline std::string tempPath(const char *stem)
{
    char tmpl[256];
    std::snprintf(tmpl, sizeof tmpl, "/tmp/%s.XXXXXX", stem);
    // mkstemp fills in the X characters in place and creates the file, which reserves the name;
    // the descriptor is closed because users reopen it by path.
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        ::close(fd);
    return tmpl;
}

} // namespace kvt_test
