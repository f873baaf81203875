/*
 * IPv4 settings of the PTP port as the host block (24 IP4_SETTINGS, 23
 * IP4_STATE) and the network configuration hold them: addresses in host byte
 * order, little-endian and packed.
 */
#ifndef KVT_IP4_SETTINGS_H
#define KVT_IP4_SETTINGS_H

#include "kvt_tgt.h"

/* flags */
#define IP4_MSK_DHCP 0x0001
#define IP4_MSK_LINK 0x0002
#define IP4_MSK_VLAN 0x0004

/* vlan_cfg: VLAN ID in bits 0-11, priority in bits 13-15 */
#define IP4_VLAN_ID_MASK 0x0FFF
#define IP4_VLAN_PRIO_SHIFT 13

typedef struct KVT_PACKED {
    u32 ip_addr;
    u32 netmask;
    u32 broad_addr;
    u32 gateway;
    u16 flags;
    u16 vlan_cfg;
} IP4_SETTINGS;
KVT_ASSERT_SIZE(IP4_SETTINGS, 20);
KVT_ASSERT_OFFSET(IP4_SETTINGS, netmask, 4);
KVT_ASSERT_OFFSET(IP4_SETTINGS, broad_addr, 8);
KVT_ASSERT_OFFSET(IP4_SETTINGS, gateway, 12);
KVT_ASSERT_OFFSET(IP4_SETTINGS, flags, 16);
KVT_ASSERT_OFFSET(IP4_SETTINGS, vlan_cfg, 18);

#endif
