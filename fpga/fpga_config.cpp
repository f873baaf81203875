// FPGA configurations: see fpga_config.h.
#include "fpga_config.h"

#include <array>
#include <cstring>

namespace kvt::fpga {

namespace {

// Builds a configuration image in memory and reads its header back. The table made here at compile
// time holds, for each octet value, the result of eight reflected CRC shifts, so that crc32_update
// can take one octet per step. make_config fills in header, filler and CRC in that order;
// parse_header decodes the same header fields through get16, the inverse of put16.
constexpr std::array<u32, 256> make_crc_table()
{
    std::array<u32, 256> t{};
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = make_crc_table();

// Stores the low octet first whatever the host's byte order: 0x1588 becomes 0x88, 0x15.
void put16(u8 *p, u16 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

u16 get16(const u8 *p)
{
    return static_cast<u16>(p[0] | p[1] << 8);
}

} // namespace

// The returned state can be passed in again, so data may be fed in pieces; len 0 returns it
// unchanged.
u32 crc32_update(u32 state, const u8 *data, size_t len)
{
    for (size_t i = 0; i < len; i++)
        state = kCrcTable[(state ^ data[i]) & 0xFF] ^ (state >> 8);
    return state;
}

std::vector<u8> make_config(const ConfigInfo &info)
{
    std::vector<u8> d(FPGA_CFG_SIZE);
    std::memcpy(d.data(), FPGA_CFG_MAGIC, FPGA_CFG_MAGIC_LEN);
    put16(&d[offsetof(FPGA_CFG_HEADER, format)], FPGA_CFG_FORMAT);
    put16(&d[offsetof(FPGA_CFG_HEADER, id)], info.id);
    d[offsetof(FPGA_CFG_HEADER, fpga_version)] = info.version;
    d[offsetof(FPGA_CFG_HEADER, intf_version)] = info.intf_version;
    put16(&d[offsetof(FPGA_CFG_HEADER, features)], info.features);
    put16(&d[offsetof(FPGA_CFG_HEADER, clk_res)], info.clk_res);
    // Filler that looks like a bitstream: every octet value occurs, and long
    // runs of equal bits are rare (a linear congruential sequence).
    u32 x = 0x1588u;
    for (size_t i = sizeof(FPGA_CFG_HEADER); i < FPGA_CFG_CRC_OFFSET; i++) {
        // x wraps modulo 2^32. The top octet is taken because the low bits of such a sequence
        // repeat after short periods.
        x = x * 1664525u + 1013904223u;
        d[i] = static_cast<u8>(x >> 24);
    }
    // Must follow every write to the header and filler, as the CRC covers them all.
    u32 crc = crc32_final(crc32_update(crc32_init(), d.data(), FPGA_CFG_CRC_OFFSET));
    for (int k = 0; k < 4; k++)
        d[FPGA_CFG_CRC_OFFSET + k] = static_cast<u8>(crc >> (8 * k));
    return d;
}

// Checks length, magic and format but not the CRC; on false, *info is left untouched.
bool parse_header(const u8 *data, size_t len, ConfigInfo *info)
{
    if (len < sizeof(FPGA_CFG_HEADER) || std::memcmp(data, FPGA_CFG_MAGIC, FPGA_CFG_MAGIC_LEN) != 0 ||
        get16(data + offsetof(FPGA_CFG_HEADER, format)) != FPGA_CFG_FORMAT)
        return false;
    info->id = get16(data + offsetof(FPGA_CFG_HEADER, id));
    info->version = data[offsetof(FPGA_CFG_HEADER, fpga_version)];
    info->intf_version = data[offsetof(FPGA_CFG_HEADER, intf_version)];
    info->features = get16(data + offsetof(FPGA_CFG_HEADER, features));
    info->clk_res = get16(data + offsetof(FPGA_CFG_HEADER, clk_res));
    return true;
}

} // namespace kvt::fpga
