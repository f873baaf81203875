#pragma once
// Building and checking FPGA configurations of the layout in
// fpga_config_format.h: the build's generator makes the loader's data with
// it, the FPGA model's configuration port checks what was shifted in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fpga_config_format.h"

namespace kvt::fpga {

struct ConfigInfo {
    u16 id = 0x1588;
    u8 version = 0x30;
    u8 intf_version = 0x10;
    u16 features = 0x01F0;
    u16 clk_res = 20;
};

// CRC-32 (IEEE 802.3, reflected, as zlib's crc32): start with crc32_init(),
// feed octets, finish with crc32_final().
constexpr u32 crc32_init() { return 0xFFFFFFFFu; }
u32 crc32_update(u32 state, const u8 *data, size_t len);
constexpr u32 crc32_final(u32 state) { return state ^ 0xFFFFFFFFu; }

// A configuration of FPGA_CFG_SIZE octets with a correct CRC.
std::vector<u8> make_config(const ConfigInfo &info);

// The header of a configuration, false when the magic or format is wrong.
bool parse_header(const u8 *data, size_t len, ConfigInfo *info);

} // namespace kvt::fpga
