// The gateway ping: one ICMP echo request over a raw socket, once a second
// after a network set-up with a gateway, until the gateway answers once.
#include "kvtctrl.h"

#include "kvt_conv.h"
#include "kvt_fd.h"
#include "kvt_netif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Builds an ICMP echo request by hand, sends it over a raw socket and waits for the matching
// answer within one time budget. check_gateway_reachable drives this while ctrl.gateway_ping is
// set, and clears the flag on the first answer. The process id links the two directions: it goes
// into the request and is compared in the reply. Multi-byte fields are written and read byte by
// byte in network order.
enum {
    ICMP_TYPE_ECHO_REPLY = 0,
    ICMP_TYPE_ECHO_REQUEST = 8,
    ICMP_HDR_LEN = 8,
    PING_RECV_LEN = 4096,
};

void put_be16(u8 *p, u16 v)
{
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v & 0xFF);
}

void put_be32(u8 *p, u32 v)
{
    put_be16(p, static_cast<u16>(v >> 16));
    put_be16(p + 2, static_cast<u16>(v & 0xFFFF));
}

u16 get_be16(const u8 *p)
{
    return static_cast<u16>(p[0] << 8 | p[1]);
}

u16 ping_id()
{
    return static_cast<u16>(getpid() & 0xFFFF);
}

int ping_send(int fd, const sockaddr_in &to)
{
    u8 packet[PING_PACKET_LEN];
    ping_build_request(packet, sizeof packet, ping_id());
    return static_cast<int>(sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to));
}

} // namespace

// Adds 16-bit big-endian words, folds the carries back in and inverts the result. Bytes 08 00 F8
// 01 add up to 0x10001, fold to 0x0002 and give 0xFFFD. An odd last byte counts as the high half
// of a word.
u16 icmp_checksum(const void *data, size_t len)
{
    const u8 *p = static_cast<const u8 *>(data);
    u32 sum = 0;
    for (; len > 1; p += 2, len -= 2)
        sum += get_be16(p);
    if (len == 1)
        sum += static_cast<u32>(p[0]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<u16>(~sum & 0xFFFF);
}

void ping_build_request(u8 *packet, size_t len, u16 id)
{
    memset(packet, 0, len);
    // A buffer too short for the packet is left zeroed, with no request in it.
    if (len < PING_PACKET_LEN)
        return;
    packet[0] = ICMP_TYPE_ECHO_REQUEST;
    packet[1] = 0;
    put_be16(packet + 4, id);
    put_be16(packet + 6, 0);
    timeval now{};
    gettimeofday(&now, nullptr);
    put_be32(packet + 8, static_cast<u32>(now.tv_sec));
    put_be32(packet + 12, static_cast<u32>(now.tv_usec));
    // Fills the rest with a counting pattern: byte 16 holds 8, byte 17 holds 9.
    for (int i = 16; i < PING_PACKET_LEN; ++i)
        packet[i] = static_cast<u8>(i - 8);
    // Must come last: the sum covers the whole packet, with its own field still zero from the
    // memset.
    put_be16(packet + 2, icmp_checksum(packet, PING_PACKET_LEN));
}

int ping_check_reply(const u8 *datagram, size_t len, u16 id)
{
    if (len < 1)
        return 0;
    // A raw IPv4 socket delivers the IP header too. Its length is the low four bits in words of 4
    // bytes: 0x45 gives 20, so at least 28 bytes are needed.
    size_t ip_len = static_cast<size_t>(datagram[0] & 15) * 4;
    if (len < ip_len + ICMP_HDR_LEN)
        return 0;
    const u8 *icmp = datagram + ip_len;
    return icmp[0] == ICMP_TYPE_ECHO_REPLY && get_be16(icmp + 4) == id ? 1 : 0;
}

int ping_host(const char *address, int timeout_ms)
{
    const protoent *proto = getprotobyname("icmp");
    if (proto == nullptr) {
        fputs("ping: unknown protocol \"icmp\"\n", stderr);
        return -2;
    }
    kvt_unique_fd sock(socket(AF_INET, SOCK_RAW, proto->p_proto));
    if (!sock) {
        perror("ping: failed to open socket");
        return -3;
    }
    // A dotted quad only: nothing is resolved, and an answer counts only from it.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    int sent = -1;
    if (inet_pton(AF_INET, address, &to.sin_addr) == 1)
        sent = ping_send(sock.get(), to);
    else
        errno = EINVAL;
    if (sent < PING_PACKET_LEN) {
        if (sent < 0)
            perror("ping: sendto failed");
        printf("ping: wrote %d chars, ret=%d\n", PING_PACKET_LEN, sent);
    }

    // Splits milliseconds for select: 1500 becomes 1 s and 500000 microseconds.
    timeval timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    const u16 id = ping_id();
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock.get(), &readable);
        // Linux leaves the time not yet used in timeout: it carries over.
        int n = select(sock.get() + 1, &readable, nullptr, nullptr, &timeout);
        if (n < 0) {
            perror("ping: select failed");
            return -4;
        }
        if (n == 0)
            return -5;
        u8 buffer[PING_RECV_LEN];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t got = recvfrom(sock.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (got < 0) {
            if (errno == EINTR)
                return -6;
            perror("ping: recvfrom failed");
            return -7;
        }
        // The raw socket also receives ICMP traffic meant for others, so a packet with another
        // sender, type or id is dropped and the wait goes on.
        if (from.sin_addr.s_addr == to.sin_addr.s_addr && ping_check_reply(buffer, static_cast<size_t>(got), id))
            return 0;
    }
}

void check_gateway_reachable()
{
    if (!ctrl.gateway_ping)
        return;
    u32 gw = 0;
    if (kvt_netif_get_default_gateway(&gw) != 0 || gw == 0)
        return;
    char text[16];
    kvt_ip4_to_str(text, sizeof text, &gw, nullptr);
    // On failure the flag stays set, so the next call tries again.
    if (ping_host(text, KVTCTRL_PING_TIMEOUT_MS) == 0)
        ctrl.gateway_ping = 0;
}
