/*
 * Converts IPv4 addresses, byte strings and clock identities between binary and text. The text
 * writers go through kvt_text_buf, which holds the bound and the terminator, so a destination that
 * is too small gives a shorter text and count, not an error. The parsers walk the text with
 * hex_digit and parse_decimal and return a count or a negative code. The functions share no state
 * between calls.
 */
#include "kvt_conv.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

kvt_text_buf::kvt_text_buf(char *d, size_t s) : dst(d), size(s), len(0)
{
    if (size > 0)
        dst[0] = '\0';
}

void kvt_text_buf::add(const char *text)
{
    if (text == nullptr || size == 0)
        return;
    // len never exceeds size - 1, so this cannot wrap, and one byte stays reserved for the
    // terminator. With size 8 and len 5, room is 2 and "abc" adds only "ab".
    size_t room = size - 1 - len;
    size_t n = strnlen(text, room);
    memcpy(dst + len, text, n);
    len += n;
    dst[len] = '\0';
}

void kvt_text_buf::add_char(char c)
{
    const char text[2] = {c, '\0'};
    add(text);
}

void kvt_text_buf::addf(const char *format, ...)
{
    if (size == 0)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(dst + len, size - len, format, args);
    va_end(args);
    // After a format error the old end is terminated again, which drops any partial output.
    if (n < 0) {
        dst[len] = '\0';
        return;
    }
    // vsnprintf returns the length it wanted, not what fitted. With size 8 and len 5, a wanted
    // length of 6 moves len by 2 only.
    len += static_cast<size_t>(n) < size - 1 - len ? static_cast<size_t>(n) : size - 1 - len;
}

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void add_ip4(kvt_text_buf &out, u32 a)
{
    out.addf("%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// Unsigned decimal without sign or spaces; the value saturates above 255 so
// that long digit runs cannot overflow. Returns the digits consumed.
int parse_decimal(const char *text, unsigned *value)
{
    int n = 0;
    unsigned v = 0;
    while (text[n] >= '0' && text[n] <= '9') {
        // v stops growing once above 1000, so it stays at 10009 or less; n still counts the
        // ignored digits, which takes the caller past the whole run.
        if (v <= 1000)
            v = v * 10 + static_cast<unsigned>(text[n] - '0');
        ++n;
    }
    *value = v;
    return n;
}

} // namespace

int kvt_ip4_to_str(char *dst, size_t size, const u32 *addr, const char *prefix)
{
    kvt_text_buf out(dst, size);
    out.add(prefix);
    add_ip4(out, *addr);
    return out.result();
}

int kvt_ip4_net_to_str(char *dst, size_t size, const u32 *addr, const u32 *mask, const char *prefix)
{
    kvt_text_buf out(dst, size);
    out.add(prefix);
    add_ip4(out, *addr & *mask);
    out.addf("/%i", kvt_netmask_prefix_len(mask));
    return out.result();
}

int kvt_netmask_prefix_len(const u32 *mask)
{
    int n = 0;
    while (n < 32 && (*mask & (0x80000000u >> n)) != 0)
        ++n;
    return n;
}

int kvt_str_to_ip4(u32 *addr, const char *text)
{
    u32 a = 0;
    int pos = 0;
    if (text != nullptr && text[0] != '\0') {
        for (int octet = 0; octet < 4; ++octet) {
            unsigned v;
            pos += parse_decimal(text + pos, &v);
            if (v > 255) {
                if (addr != nullptr)
                    *addr = 0;
                return -1;
            }
            a = (a << 8) | v;
            // What follows the last octet is not examined here; the returned position lets
            // kvt_str_to_ip4_net look for its '/'.
            if (octet == 3)
                break;
            if (text[pos] != '.') {
                if (addr != nullptr)
                    *addr = 0;
                return -2;
            }
            ++pos;
        }
    }
    if (addr != nullptr)
        *addr = a;
    return pos;
}

int kvt_str_to_ip4_net(u32 *addr, u32 *mask, const char *text)
{
    *mask = 0;
    int pos = kvt_str_to_ip4(addr, text);
    if (pos < 0)
        return pos;
    // Null must be tested again, since kvt_str_to_ip4 accepts it with result 0.
    if (text == nullptr || text[pos] == '\0')
        return pos;
    // From here on an error leaves the parsed address in addr, with the mask still 0.
    if (text[pos] != '/')
        return -7;
    ++pos;
    unsigned len;
    int digits = parse_decimal(text + pos, &len);
    if (digits == 0 || text[pos + digits] != '\0')
        return -7;
    // Bounds the shift that follows. Length 0 is a separate case because shifting 32 bits by 32 is
    // undefined; 24 gives 0xFFFFFF00.
    if (len > 32)
        return -8;
    *mask = len == 0 ? 0 : 0xFFFFFFFFu << (32 - len);
    return pos + digits;
}

int kvt_bytes_to_hex_str(char *dst, size_t size, const u8 *bytes, size_t count, char sep, const char *prefix)
{
    kvt_text_buf out(dst, size);
    out.add(prefix);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && sep != '\0')
            out.add_char(sep);
        out.addf("%02X", bytes[i]);
    }
    return out.result();
}

int kvt_mac_to_str(char *dst, size_t size, const u8 *mac)
{
    return kvt_bytes_to_hex_str(dst, size, mac, 6, ':', nullptr);
}

int kvt_mac_to_str_checked(char *dst, size_t size, const u8 *mac)
{
    kvt_text_buf out(dst, size);
    // The address is written into the same buffer; taking over its count makes the suffix continue
    // right behind it.
    out.len = static_cast<size_t>(kvt_mac_to_str(dst, size, mac));
    if (kvt_check_mac_zero(mac) != 0)
        out.add(" (** invalid)");
    return out.result();
}

int kvt_str_to_bytes(u8 *out, int max, const char *text)
{
    int stored = 0;
    if (text == nullptr)
        return 0;
    const char *p = text;
    while (stored < max) {
        int hi = hex_digit(p[0]);
        if (hi < 0)
            break;
        int lo = hex_digit(p[1]);
        // A lone digit is a whole byte: "A:1b" stores 0x0A, then 0x1B.
        if (lo < 0) {
            out[stored++] = static_cast<u8>(hi);
            p += 1;
        } else {
            out[stored++] = static_cast<u8>(hi << 4 | lo);
            p += 2;
        }
        if (*p != ':' && *p != '-')
            break;
        ++p;
    }
    return stored;
}

int kvt_check_all_zero(const u8 *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return 0;
    return -5;
}

int kvt_check_mac_zero(const u8 *mac)
{
    return kvt_check_all_zero(mac, 6);
}

void kvt_mac_to_clock_id(u8 *out8, const u8 *mac6)
{
    // 00:11:22:33:44:55 becomes 00 11 22 FF FE 33 44 55. The local array lets out8 and mac6
    // overlap.
    const u8 id[8] = {mac6[0], mac6[1], mac6[2], 0xFF, 0xFE, mac6[3], mac6[4], mac6[5]};
    memcpy(out8, id, sizeof id);
}

int kvt_str_to_clock_id(u8 *out8, const char *text)
{
    u8 id[8];
    if (text == nullptr)
        return -1;
    for (int i = 0; i < 8; ++i) {
        // The second digit is read only when the first was a digit, so a short
        // text never reads past its terminator.
        int hi = hex_digit(text[2 * i]);
        if (hi < 0)
            return -1;
        int lo = hex_digit(text[2 * i + 1]);
        if (lo < 0)
            return -1;
        id[i] = static_cast<u8>(hi << 4 | lo);
    }
    memcpy(out8, id, sizeof id);
    return 0;
}

// Bytes 3 and 4 are dropped unexamined: an identity from kvt_mac_to_clock_id gives its MAC back,
// but other values there are lost.
void kvt_clock_id_to_mac(u8 *out6, const u8 *id8)
{
    const u8 mac[6] = {id8[0], id8[1], id8[2], id8[5], id8[6], id8[7]};
    memcpy(out6, mac, sizeof mac);
}

i64 kvt_clamp_abs(i64 value, i64 limit)
{
    // A negative limit counts by its magnitude, so limit -5 clamps 9 to 5. INT64_MIN has no
    // positive counterpart, hence INT64_MAX; afterwards -limit cannot overflow.
    if (limit < 0)
        limit = limit == INT64_MIN ? INT64_MAX : -limit;
    if (value > limit)
        return limit;
    if (value < -limit)
        return -limit;
    return value;
}

int kvt_path_join(char *dst, size_t size, const char *dir, const char *name)
{
    kvt_text_buf out(dst, size);
    if (dir != nullptr && dir[0] != '\0') {
        out.add(dir);
        out.add_char('/');
    }
    out.add(name);
    return out.result();
}
