#pragma once
// Queries of one network interface (names of at most 15 characters): index,
// MAC address, link, IPv4 address, netmask, broadcast; and the system's
// default gateway over netlink. Addresses are u32 in host byte order. Each
// query opens its own socket, so several threads may query at once.
#include <cstddef>
#include <net/if.h>

#include "kvt_host_blocks.h"
#include "kvt_tgt.h"

// → 0; -2 a name longer than 15 characters (no socket is opened); -3 no
// AF_INET datagram socket; -5 the ioctl fails with EADDRNOTAVAIL; -4 any other failure.
int kvt_netif_ioctl(const char *name, unsigned long request, struct ifreq *ifr);

int kvt_netif_get_index(const char *name, int *index); // index -1 on failure
int kvt_netif_get_mac(const char *name, u8 *mac);      // all zero on failure
int kvt_netif_get_valid_mac(const char *name, u8 *mac); // also -5 when all zero
int kvt_netif_get_link_state(const char *name);         // 1 up, 0 down, or a kvt_netif_ioctl code

// SIOCGIFADDR, SIOCGIFNETMASK, SIOCGIFBRDADDR; the address is 0 on failure.
int kvt_netif_get_ip4_param(const char *name, unsigned long request, u32 *addr);
int kvt_netif_get_ip4_addr(const char *name, u32 *addr);
int kvt_netif_get_ip4_netmask(const char *name, u32 *addr);
int kvt_netif_get_ip4_broadcast(const char *name, u32 *addr);
// The same as text ("0.0.0.0" on failure), returning the query's result.
int kvt_netif_get_ip4_addr_str(const char *name, char *dst, size_t size);
int kvt_netif_get_ip4_netmask_str(const char *name, char *dst, size_t size);
int kvt_netif_get_ip4_broadcast_str(const char *name, char *dst, size_t size);

// → 0 found; -5 no default route; -3 no socket; -1 a send, receive or message
// error. gw is 0 whenever the result is not 0.
int kvt_netif_get_default_gateway(u32 *gw);

// Clears *ip4, then fills address, netmask, broadcast and the system's default
// gateway → 0 when each query found its value or none (-5), else -1. The link
// flag is set unless the link query says exactly "down" (0); DHCP and VLAN
// flags are the caller's.
int kvt_netif_get_ip4_settings(const char *name, IP4_SETTINGS *ip4);

// One IPv4 route of a routing dump, as far as the gateway search needs it.
struct kvt_route {
    u32 dst;      // RTA_DST, 0 when absent
    u8 dst_len;   // prefix length of the destination
    u32 gateway;  // RTA_GATEWAY, 0 when absent
    u32 prefsrc;  // RTA_PREFSRC, 0 when absent
    i32 oif;      // RTA_OIF, the interface index; 0 when absent
};

// One netlink message of a route dump, len bytes of it readable → 1 an
// AF_INET route of the main table (route filled); 0 another route (skipped);
// -1 malformed (a length that runs past the message or an attribute of the
// wrong size).
int kvt_netlink_parse_route(const void *msg, size_t len, kvt_route *route);

// What one received datagram of the dump says.
enum {
    KVT_NL_FOUND = 0, // a default route: *gw holds its gateway
    KVT_NL_MORE = 1,  // part of a multi-part dump that goes on
    KVT_NL_END = 2,   // the dump ended without a default route
    KVT_NL_ERROR = -1 // NLMSG_ERROR or a malformed message
};
int kvt_netlink_scan_routes(const void *datagram, size_t len, u32 *gw);
