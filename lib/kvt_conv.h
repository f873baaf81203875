#pragma once
// Text conversions of IPv4 addresses, MAC addresses, byte strings and clock
// identities. IPv4 addresses are u32 in host byte order (first octet in the
// most significant byte). Every writer takes its destination and size, never
// writes past it, always terminates the text (when size > 0) and returns the
// number of characters it wrote.
#include <cstddef>

#include "kvt_tgt.h"

// Bounded text building: appends until the destination is full and keeps it
// terminated; len counts the characters actually written.
struct kvt_text_buf {
    char *dst;
    size_t size;
    size_t len;

    kvt_text_buf(char *d, size_t s);
    void add(const char *text);
    void add_char(char c);
    void addf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    int result() const { return static_cast<int>(len); }
};

int kvt_ip4_to_str(char *dst, size_t size, const u32 *addr, const char *prefix);
int kvt_ip4_net_to_str(char *dst, size_t size, const u32 *addr, const u32 *mask, const char *prefix);
int kvt_netmask_prefix_len(const u32 *mask);

// → characters consumed; -1 an octet above 255; -2 one of the first three
// octets not followed by '.'. A missing fourth octet counts as 0; an empty
// text gives address 0 and result 0. addr may be null.
int kvt_str_to_ip4(u32 *addr, const char *text);
// Address, optionally "/" and a prefix length → characters consumed; -7 any
// other following character; -8 a length above 32; codes of kvt_str_to_ip4.
// Without a prefix length the mask is 0.
int kvt_str_to_ip4_net(u32 *addr, u32 *mask, const char *text);

int kvt_bytes_to_hex_str(char *dst, size_t size, const u8 *bytes, size_t count, char sep, const char *prefix);
int kvt_mac_to_str(char *dst, size_t size, const u8 *mac);
int kvt_mac_to_str_checked(char *dst, size_t size, const u8 *mac);

// Hexadecimal bytes of one or two digits separated by ':' or '-' → bytes
// stored (at most max); stops at the first other character after a byte.
int kvt_str_to_bytes(u8 *out, int max, const char *text);

int kvt_check_all_zero(const u8 *bytes, size_t n); // -5 when n is 0 or all bytes are 0
int kvt_check_mac_zero(const u8 *mac);

void kvt_mac_to_clock_id(u8 *out8, const u8 *mac6);
// 16 hexadecimal characters, two per byte → 0; -1 (out8 untouched) when the
// text is shorter or one of its first 16 characters is not hexadecimal.
int kvt_str_to_clock_id(u8 *out8, const char *text);
void kvt_clock_id_to_mac(u8 *out6, const u8 *id8);

i64 kvt_clamp_abs(i64 value, i64 limit);

// dir, '/' and name; no '/' when dir is null or empty. Either may be null.
int kvt_path_join(char *dst, size_t size, const char *dir, const char *name);
