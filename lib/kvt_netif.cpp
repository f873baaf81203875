/*
 * Queries network interfaces through ioctls on short-lived datagram sockets and finds the default
 * gateway by asking the kernel to dump its routes over netlink. The interface getters fill an
 * ifreq, hand it to one common helper and copy the answer out, or a neutral value on failure. The
 * gateway search sends one request and then reads datagram after datagram; the scanner walks the
 * messages in each and hands route messages to the parser. Calls share no state, and IPv4
 * addresses are converted to host byte order as they are taken from the kernel's answer.
 */
#include "kvt_netif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "kvt_conv.h"
#include "kvt_fd.h"

int kvt_netif_ioctl(const char *name, unsigned long request, struct ifreq *ifr)
{
    size_t len = strnlen(name, IFNAMSIZ);
    // IFNAMSIZ includes the terminating zero, so 15 characters pass and 16 are refused instead of
    // being cut to the name of another interface.
    if (len >= IFNAMSIZ)
        return -2;
    memcpy(ifr->ifr_name, name, len);
    ifr->ifr_name[len] = '\0';
    kvt_unique_fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock)
        return -3;
    // EADDRNOTAVAIL gets its own code because an interface without an IPv4 address is an ordinary
    // state that callers such as the settings query accept.
    if (ioctl(sock.get(), request, ifr) != 0)
        return errno == EADDRNOTAVAIL ? -5 : -4;
    return 0;
}

int kvt_netif_get_index(const char *name, int *index)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    int rc = kvt_netif_ioctl(name, SIOCGIFINDEX, &ifr);
    *index = rc == 0 ? ifr.ifr_ifindex : -1;
    return rc;
}

// The caller provides room for 6 bytes; they are written on success and on failure alike.
int kvt_netif_get_mac(const char *name, u8 *mac)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    int rc = kvt_netif_ioctl(name, SIOCGIFHWADDR, &ifr);
    if (rc == 0)
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    else
        memset(mac, 0, 6);
    return rc;
}

int kvt_netif_get_valid_mac(const char *name, u8 *mac)
{
    int rc = kvt_netif_get_mac(name, mac);
    // A failed query also zeroes mac, so its code is returned before the zero check could replace
    // it with another.
    if (rc != 0)
        return rc;
    return kvt_check_mac_zero(mac);
}

int kvt_netif_get_link_state(const char *name)
{
    struct ethtool_value link;
    memset(&link, 0, sizeof link);
    link.cmd = ETHTOOL_GLINK;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // The kernel writes its answer through this pointer, so link must outlive the ioctl call.
    ifr.ifr_data = reinterpret_cast<char *>(&link);
    int rc = kvt_netif_ioctl(name, SIOCETHTOOL, &ifr);
    if (rc != 0)
        return rc;
    return link.data != 0 ? 1 : 0;
}

// The request decides which address comes back, and the kernel returns each of the three kinds
// used here in the same place of the ifreq. Network bytes 1, 2, 3, 4 become 0x01020304.
int kvt_netif_get_ip4_param(const char *name, unsigned long request, u32 *addr)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    ifr.ifr_addr.sa_family = AF_INET;
    int rc = kvt_netif_ioctl(name, request, &ifr);
    *addr = 0;
    if (rc == 0) {
        struct sockaddr_in sin;
        memcpy(&sin, &ifr.ifr_addr, sizeof sin);
        *addr = ntohl(sin.sin_addr.s_addr);
    }
    return rc;
}

int kvt_netif_get_ip4_addr(const char *name, u32 *addr)
{
    return kvt_netif_get_ip4_param(name, SIOCGIFADDR, addr);
}

int kvt_netif_get_ip4_netmask(const char *name, u32 *addr)
{
    return kvt_netif_get_ip4_param(name, SIOCGIFNETMASK, addr);
}

int kvt_netif_get_ip4_broadcast(const char *name, u32 *addr)
{
    return kvt_netif_get_ip4_param(name, SIOCGIFBRDADDR, addr);
}

int kvt_netif_get_ip4_settings(const char *name, IP4_SETTINGS *ip4)
{
    memset(ip4, 0, sizeof *ip4);
    u32 addr, mask, brd, gw;
    // The initializers run from left to right and none is skipped when an earlier one fails. Each
    // query stores 0 on failure, so the four variables have a value before they are copied.
    const int results[] = {kvt_netif_get_ip4_addr(name, &addr), kvt_netif_get_ip4_netmask(name, &mask),
                           kvt_netif_get_ip4_broadcast(name, &brd), kvt_netif_get_default_gateway(&gw)};
    ip4->ip_addr = addr;
    ip4->netmask = mask;
    ip4->broad_addr = brd;
    ip4->gateway = gw;
    int rc = 0;
    for (int r : results)
        if (r != 0 && r != -5)
            rc = -1;
    if (kvt_netif_get_link_state(name) != 0)
        ip4->flags |= IP4_MSK_LINK;
    return rc;
}

namespace {

// The address is 0 after a failed query, so the text is produced either way and the result code
// alone tells the two cases apart.
int ip4_param_str(const char *name, unsigned long request, char *dst, size_t size)
{
    u32 addr;
    int rc = kvt_netif_get_ip4_param(name, request, &addr);
    kvt_ip4_to_str(dst, size, &addr, nullptr);
    return rc;
}

// Reads a 4-byte address attribute; any other size is malformed.
bool read_addr(const rtattr *rta, u32 *out)
{
    // Checked before the copy, which reads exactly 4 bytes and would otherwise run past a shorter
    // attribute.
    if (RTA_PAYLOAD(rta) != 4)
        return false;
    u32 net;
    memcpy(&net, RTA_DATA(rta), 4);
    *out = ntohl(net);
    return true;
}

} // namespace

int kvt_netif_get_ip4_addr_str(const char *name, char *dst, size_t size)
{
    return ip4_param_str(name, SIOCGIFADDR, dst, size);
}

int kvt_netif_get_ip4_netmask_str(const char *name, char *dst, size_t size)
{
    return ip4_param_str(name, SIOCGIFNETMASK, dst, size);
}

int kvt_netif_get_ip4_broadcast_str(const char *name, char *dst, size_t size)
{
    return ip4_param_str(name, SIOCGIFBRDADDR, dst, size);
}

int kvt_netlink_parse_route(const void *msg, size_t len, kvt_route *route)
{
    // Cleared before any check, so attributes that do not occur read as 0, and so does the whole
    // route on an early return.
    memset(route, 0, sizeof *route);
    if (len < NLMSG_LENGTH(sizeof(rtmsg)))
        return -1;
    nlmsghdr hdr;
    memcpy(&hdr, msg, sizeof hdr);
    // The message's own length must cover both fixed headers and stay within the readable bytes;
    // the attribute walk below relies on both bounds.
    if (hdr.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)) || hdr.nlmsg_len > len)
        return -1;
    const rtmsg *rt = static_cast<const rtmsg *>(NLMSG_DATA(static_cast<const nlmsghdr *>(msg)));
    if (rt->rtm_family != AF_INET || rt->rtm_table != RT_TABLE_MAIN)
        return 0;
    route->dst_len = rt->rtm_dst_len;
    // The attributes run to the end of this message, never further.
    const rtattr *rta = RTM_RTA(rt);
    // Signed, because RTA_NEXT subtracts the aligned length: a final attribute of 6 bytes with 6
    // remaining takes off 8 and leaves -2, which ends the loop. An unsigned count would wrap to a
    // huge value.
    int remaining = static_cast<int>(hdr.nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
    for (; remaining > 0; rta = RTA_NEXT(rta, remaining)) {
        // Rejects an attribute shorter than its header or longer than the rest, so that each step
        // moves forward within the message.
        if (!RTA_OK(rta, remaining))
            return -1;
        bool ok = true;
        switch (rta->rta_type) {
        case RTA_DST: ok = read_addr(rta, &route->dst); break;
        case RTA_GATEWAY: ok = read_addr(rta, &route->gateway); break;
        case RTA_PREFSRC: ok = read_addr(rta, &route->prefsrc); break;
        case RTA_OIF:
            ok = RTA_PAYLOAD(rta) == 4;
            if (ok)
                memcpy(&route->oif, RTA_DATA(rta), 4);
            break;
        default: break;
        }
        if (!ok)
            return -1;
    }
    return 1;
}

// Returns at the first message that settles the matter and writes *gw only with KVT_NL_FOUND.
// Several matching routes are not compared: the first one in the dump wins.
int kvt_netlink_scan_routes(const void *datagram, size_t len, u32 *gw)
{
    const u8 *p = static_cast<const u8 *>(datagram);
    bool multi = false;
    for (size_t off = 0; off < len;) {
        size_t rest = len - off;
        // Leftover bytes too few for a header are ignored after at least one message, but a
        // datagram that starts this way is an error.
        if (rest < sizeof(nlmsghdr))
            return off == 0 ? KVT_NL_ERROR : (multi ? KVT_NL_MORE : KVT_NL_END);
        nlmsghdr hdr;
        memcpy(&hdr, p + off, sizeof hdr);
        // The lower bound also guarantees progress: a length of 0 would keep the walk at the same
        // offset forever.
        if (hdr.nlmsg_len < sizeof(nlmsghdr) || hdr.nlmsg_len > rest)
            return KVT_NL_ERROR;
        // The first message's flag speaks for the whole datagram and decides whether the caller
        // waits for another one.
        if (off == 0)
            multi = (hdr.nlmsg_flags & NLM_F_MULTI) != 0;
        if (hdr.nlmsg_type == NLMSG_DONE)
            return KVT_NL_END;
        if (hdr.nlmsg_type == NLMSG_ERROR || hdr.nlmsg_type == NLMSG_OVERRUN)
            return KVT_NL_ERROR;
        if (hdr.nlmsg_type == RTM_NEWROUTE) {
            kvt_route route;
            int rc = kvt_netlink_parse_route(p + off, hdr.nlmsg_len, &route);
            if (rc < 0)
                return KVT_NL_ERROR;
            // A default route has prefix length 0 and no destination. One without a gateway
            // attribute matches too and yields gateway 0.
            if (rc == 1 && route.dst_len == 0 && route.dst == 0) {
                *gw = route.gateway;
                return KVT_NL_FOUND;
            }
        }
        // Messages start at multiples of 4: a length of 29 gives a step of 32. The last one may
        // lack its padding, so a step that reaches the end stops the walk.
        size_t step = NLMSG_ALIGN(hdr.nlmsg_len);
        if (step >= rest)
            break;
        off += step;
    }
    return multi ? KVT_NL_MORE : KVT_NL_END;
}

int kvt_netif_get_default_gateway(u32 *gw)
{
    *gw = 0;
    kvt_unique_fd sock(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!sock)
        return -3;
    // A dump that never ends must not hang the caller.
    timeval timeout = {2, 0};
    // The limit holds for each receive, not for the dump as a whole; when it expires, recvmsg
    // fails and the result is -1.
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr hdr;
        rtmsg rt;
    } req;
    static_assert(sizeof req == 28, "route dump request");
    // The zeroed rtmsg leaves the address family unspecified, so routes of other families may
    // arrive as well; the parser skips them.
    memset(&req, 0, sizeof req);
    req.hdr.nlmsg_len = sizeof req;
    req.hdr.nlmsg_type = RTM_GETROUTE;
    req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.hdr.nlmsg_seq = 0;
    req.hdr.nlmsg_pid = static_cast<u32>(getpid());
    sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(sock.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof req))
        return -1;

    // One datagram at a time. The kernel sizes dump datagrams to at most 32 KiB;
    // a datagram larger than the buffer is reported, never parsed in part.
    std::vector<u8> buf(64 * 1024);
    for (;;) {
        sockaddr_nl from;
        iovec iov = {buf.data(), buf.size()};
        // Set up afresh for each datagram because recvmsg overwrites the name length and the
        // flags, both of which are tested below.
        msghdr mh;
        memset(&mh, 0, sizeof mh);
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        ssize_t n;
        do {
            n = recvmsg(sock.get(), &mh, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0 || (mh.msg_flags & MSG_TRUNC) != 0)
            return -1;
        if (mh.msg_namelen != sizeof from || from.nl_pid != 0)
            continue; // only the kernel answers this dump
        u32 found = 0;
        switch (kvt_netlink_scan_routes(buf.data(), static_cast<size_t>(n), &found)) {
        case KVT_NL_FOUND: *gw = found; return 0;
        // Leaves only the switch; the surrounding loop then receives the next datagram.
        case KVT_NL_MORE: break;
        case KVT_NL_END: return -5;
        default: return -1;
        }
    }
}
