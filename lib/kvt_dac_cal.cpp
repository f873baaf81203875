/*
 * Keeps the oscillator calibration in a one-line text file, writes the version text and loads
 * clock table records. Loading and saving the current calibration add only the configured path to
 * the general read and write, plus a default when loading fails. Both writers compose their text
 * in memory and hand it to kvt_file_write_atomic in one call.
 */
#include "kvt_dac_cal.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kvt_cfg.h"
#include "kvt_conv.h"
#include "kvt_fd.h"
#include "kvt_file.h"
#include "kvt_log.h"
#include "kvt_netif.h"

namespace {

std::string current_path()
{
    char path[512];
    kvt_config_path(path, sizeof path, KVT_DAC_CAL_CURRENT_FILE);
    return path;
}

} // namespace

int kvt_dac_cal_read(unsigned long *value, const char *path)
{
    kvt_unique_file file(fopen(path, "re"));
    if (!file) {
        kvt_log(LOG_WARNING, "Failed to open %s to read osc DAC cal: %s", path, strerror(errno));
        return -1;
    }
    // Room for 19 characters, ample for the five digits of a 16-bit value. The digit test also
    // refuses a leading sign, which strtoul would accept, turning "-1" into a huge number.
    char line[20];
    // A line without a number is no calibration: driving the DAC to 0, the end
    // of its range, would throw the oscillator far off frequency.
    if (fgets(line, sizeof line, file.get()) == nullptr || !isdigit(static_cast<unsigned char>(line[0]))) {
        kvt_log(LOG_WARNING, "Failed to read osc DAC cal from file %s: no data", path);
        return -1;
    }
    *value = strtoul(line, nullptr, 10);
    return 0;
}

int kvt_dac_cal_write(unsigned long value, const char *path)
{
    // A 64-bit value has at most 20 digits, so with line feed and terminator it fits and len is
    // the full length.
    char text[32];
    int len = snprintf(text, sizeof text, "%lu\n", value);
    int rc = kvt_file_write_atomic(path, text, static_cast<size_t>(len));
    if (rc == -1) {
        kvt_log(LOG_WARNING, "Failed to open file %s to write osc DAC val %lu: %s", path, value, strerror(errno));
        return -1;
    }
    if (rc != 0) {
        kvt_log(LOG_WARNING, "Failed to write osc DAC val %lu to file %s", value, path);
        return -1;
    }
    return 0;
}

unsigned long kvt_dac_cal_load_current()
{
    unsigned long value = 0;
    // The temporary string lives until the call returns, so its c_str() stays valid throughout.
    if (kvt_dac_cal_read(&value, current_path().c_str()) == 0)
        return value;
    kvt_log(LOG_WARNING, "Failed to load osc DAC cal, using default %lu (0x%04lX)",
            static_cast<unsigned long>(KVT_DAC_CAL_DEFAULT), static_cast<unsigned long>(KVT_DAC_CAL_DEFAULT));
    return KVT_DAC_CAL_DEFAULT;
}

int kvt_dac_cal_save_current(unsigned long value)
{
    return kvt_dac_cal_write(value, current_path().c_str());
}

int kvt_version_file_write(const char *path, const kvt_version_info *info, const char *ifname)
{
    u8 mac[6];
    kvt_netif_get_mac(ifname, mac);
    char mac_text[40];
    kvt_mac_to_str_checked(mac_text, sizeof mac_text, mac);
    char text[1024];
    kvt_text_buf out(text, sizeof text);
    out.addf("ID: TSU%d Zozezod PTPv2 Module %s\n", info->tsu_type, info->module_version);
    out.addf("S/N: %s\n", info->serial);
    out.addf("Kernel Version: %s\n", info->kernel_version);
    out.addf("%s: HWaddr %s\n", ifname, mac_text);
    out.add("CPU Information:\n");
    out.addf("FPGA Version: %xh\n", info->fpga_version);
    // The version is held times 100: 110 prints as 1.10, and %02i keeps the zero in 1.05.
    out.addf("Microctrl   : %i.%02i\n", info->uc_version / 100, info->uc_version % 100);
    if (info->uc_version > 105)
        out.addf("Custom Code : %s\n", info->custom_code != nullptr ? info->custom_code : "");
    if (kvt_file_write_atomic(path, text, out.len) != 0) {
        kvt_log(LOG_WARNING, "Unable to create version file %s: %s", path, strerror(errno));
        return -1;
    }
    return 0;
}

int kvt_clock_table_read(const char *path, kvt_clock_table_rec *records, int max)
{
    kvt_unique_file file(fopen(path, "re"));
    if (!file)
        return -1;
    if (max > KVT_CLOCK_TABLE_MAX)
        max = KVT_CLOCK_TABLE_MAX;
    char line[500];
    int n = 0;
    while (n < max && fgets(line, sizeof line, file.get()) != nullptr) {
        // Whole lines only: the rest of an over-long line is dropped.
        if (strchr(line, '\n') == nullptr) {
            // Without this the remainder would be parsed as another record. c is an int so that
            // EOF differs from every byte value.
            int c;
            while ((c = fgetc(file.get())) != EOF && c != '\n') {
            }
        }
        // The length includes the line feed; a line this short cannot hold a 16-digit identity and
        // the other fields.
        if (strlen(line) <= 16 || line[0] == '#')
            continue;
        char id[500];
        char word[500];
        // sscanf fills ordinary locals because the record is packed: its first double lies at
        // offset 12, which is not 8-byte aligned.
        int value;
        double a;
        double b;
        if (sscanf(line, "%499s %499s %d %lf %lf", id, word, &value, &a, &b) != 5)
            continue;
        kvt_clock_table_rec rec;
        // kvt_str_to_clock_id looks at the first 16 characters only, so the length test is what
        // refuses longer identities.
        if (strlen(id) != 16 || kvt_str_to_clock_id(rec.clock_id, id) != 0)
            continue;
        rec.value = value;
        rec.a = a;
        rec.b = b;
        // Copied only once complete, so a skipped line takes no slot.
        records[n++] = rec;
    }
    return n;
}
