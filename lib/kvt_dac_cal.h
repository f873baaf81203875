#pragma once
// The oscillator DAC calibration files under /config: one line, the value as
// an unsigned decimal number and a line feed.
#include <cstddef>

#include "kvt_tgt.h"

enum { KVT_DAC_CAL_DEFAULT = 2048 };
// The oscillator DAC's range: the 16-bit value the USB packet carries.
enum { KVT_DAC_MIN = 0, KVT_DAC_MAX = 0xFFFF };

#define KVT_DAC_CAL_CURRENT_FILE "current_tsu_dac_cal" // the HQ filter's calibration
#define KVT_DAC_CAL_INITIAL_FILE "initial_tsu_dac_cal" // the start value

// → 0 with value set, or -1 (logged) when the file cannot be opened or its
// first line does not begin with a number; value is then unchanged.
int kvt_dac_cal_read(unsigned long *value, const char *path);
// Writes "%lu\n" atomically (a temporary file renamed over the old one) → 0 or -1 (logged).
int kvt_dac_cal_write(unsigned long value, const char *path);
// The current calibration, or 2048 with a warning when it cannot be read.
unsigned long kvt_dac_cal_load_current();
int kvt_dac_cal_save_current(unsigned long value);

// What the version file tells.
struct kvt_version_info {
    int tsu_type;
    const char *module_version;
    const char *serial;
    const char *kernel_version;
    u32 fpga_version;
    int uc_version;          // the microcontroller's version × 100
    const char *custom_code; // written for microcontroller versions above 1.05
};
// Writes the version file with the MAC address of interface ifname → 0, or
// -1 (logged) when it cannot be written.
int kvt_version_file_write(const char *path, const kvt_version_info *info, const char *ifname);

// One record of a clock table file.
typedef struct KVT_PACKED {
    u8 clock_id[8];
    i32 value;
    double a;
    double b;
} kvt_clock_table_rec;
KVT_ASSERT_SIZE(kvt_clock_table_rec, 28);
enum { KVT_CLOCK_TABLE_MAX = 100 };

// Reads lines "<16 hex digits> <word> <int> <float> <float>" (comment lines
// begin with '#') into at most max records → the number read, -1 when the
// file cannot be opened.
int kvt_clock_table_read(const char *path, kvt_clock_table_rec *records, int max);
