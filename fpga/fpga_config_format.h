/*
 * The FPGA configuration as this project's TSU design lays it out: a header
 * that says what the configured FPGA reports, deterministic filler, and a
 * CRC-32 over everything before it. The loader sends it unchanged; the
 * FPGA's configuration port checks it.
 *
 *   0   magic "KVTSIM-TSU"          10 octets
 *   10  format                      u16 little-endian, 1
 *   12  identifier                  u16 little-endian (0x1588)
 *   14  FPGA version                u8
 *   15  interface version           u8
 *   16  features                    u16 little-endian
 *   18  clock resolution in ns      u16 little-endian
 *   20  filler                      up to the CRC
 *   end-4 CRC-32 (IEEE 802.3)       u32 little-endian, of octets 0 .. end-5
 */
#ifndef KVT_FPGA_CONFIG_FORMAT_H
#define KVT_FPGA_CONFIG_FORMAT_H

#include "kvt_tgt.h"

#define FPGA_CFG_SIZE 249908u
#define FPGA_CFG_MAGIC "KVTSIM-TSU"
#define FPGA_CFG_MAGIC_LEN 10u
#define FPGA_CFG_FORMAT 1u
#define FPGA_CFG_CRC_OFFSET (FPGA_CFG_SIZE - 4u)

typedef struct KVT_PACKED {
    u8 magic[FPGA_CFG_MAGIC_LEN];
    u16 format;
    u16 id;
    u8 fpga_version;
    u8 intf_version;
    u16 features;
    u16 clk_res;
} FPGA_CFG_HEADER;

KVT_ASSERT_SIZE(FPGA_CFG_HEADER, 20);
KVT_ASSERT_OFFSET(FPGA_CFG_HEADER, format, 10);
KVT_ASSERT_OFFSET(FPGA_CFG_HEADER, id, 12);
KVT_ASSERT_OFFSET(FPGA_CFG_HEADER, fpga_version, 14);
KVT_ASSERT_OFFSET(FPGA_CFG_HEADER, intf_version, 15);
KVT_ASSERT_OFFSET(FPGA_CFG_HEADER, features, 16);
KVT_ASSERT_OFFSET(FPGA_CFG_HEADER, clk_res, 18);

#endif
