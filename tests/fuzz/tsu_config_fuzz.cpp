// libFuzzer target: arbitrary octets as /config/tsu_config. Every load must
// leave terminated rule fields, a supported IRIG code and a PPS input of 0, 1
// or -1; a file written from what was read must read back without a rewrite
// and write the very same file again.
#include "kvt_cfg.h"
#include "kvt_log.h"
#include "tsu_config.h"
#include "tsu_usb.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

const char *const kvt_program_name = "kvt_fuzz";

// The harness runs the file code alone: no log output, no USB, and the
// configuration directory is the harness's own.
namespace {
bool saved = false;
std::string dir;

} // namespace

void kvt_log(int, const char *format, ...)
{
    if (strstr(format, "Saving upgraded"))
        saved = true;
}
int tsu_write_irig_settings(u16) { return 1; }
const char *kvt_cfg_config_dir() { return dir.c_str(); }

namespace {

void check_invariants(const tsu_config &c)
{
    for (int half : {KVT_TZ_HALF_ON, KVT_TZ_HALF_OFF})
        for (int f = 0; f < static_cast<int>(TSU_TZ_N_FIELDS); ++f)
            if (!memchr(tsu_tz_field(c, half, f * KVT_TZ_FIELD_LEN), 0, KVT_TZ_FIELD_LEN))
                __builtin_trap();
    u16 code = c.irig_info.settings.icode;
    if (code >= N_ICODE_TX || !(c.irig_info.supp_codes & (1u << code)))
        __builtin_trap();
    if (c.ucap_pps < -1 || c.ucap_pps > 1)
        __builtin_trap();
}

std::string read_all(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        fclose(f);
    }
    return text;
}

// A directory of its own for each input, made afresh and removed when the
// input is done, so that nothing that happens between inputs (or another
// test's clean-up of /dev/shm) can take it away; the reason of a failure is
// printed so that it is not lost.
std::string input_path()
{
    char tmpl[] = "/dev/shm/tsu_config_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) {
        fprintf(stderr, "tsu_config_fuzz: mkdtemp: %s\n", strerror(errno));
        abort();
    }
    dir = tmpl;
    std::string path = dir + "/" + TSU_CONFIG_FILE;
    if (FILE *f = fopen(path.c_str(), "w")) {
        fclose(f);
        return path;
    }
    fprintf(stderr, "tsu_config_fuzz: cannot write %s: %s\n", path.c_str(), strerror(errno));
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = input_path();
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    tsu_config first{};
    load_tsu_config(first, dir.c_str());
    check_invariants(first);
    update_tz_rules();

    save_tsu_config(first, dir.c_str());
    std::string written = read_all(path);
    saved = false;
    tsu_config again{};
    load_tsu_config(again, dir.c_str());
    check_invariants(again);
    save_tsu_config(again, dir.c_str());
    if (saved || read_all(path) != written)
        __builtin_trap();
    unlink(path.c_str());
    rmdir(dir.c_str());
    return 0;
}
