// libFuzzer target: arbitrary octets as a PTP configuration file, read as the
// global and as the network file. Every value must stay terminated; the
// records converted from what was read, rendered and read again, must come
// back the same.
#include "kvt_cfg.h"
#include "kvt_log.h"
#include "kvt_proc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

const char *const kvt_program_name = "kvt_fuzz";

// The harness runs the parser and the conversions alone.
void kvt_log(int, const char *, ...) {}
int kvt_remount_flash_rw() { return 0; }
int kvt_remount_flash_ro() { return 0; }

namespace {

// The bytes as a file of this process only.
std::string as_file(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("cfg", 0);
    if (fd < 0)
        abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

void check_terminated(const kvt_cfg_text &text)
{
    for (const kvt_cfg_value &v : text.value)
        if (memchr(v, '\0', KVT_CFG_VALUE_LEN) == nullptr)
            abort();
}

// The file that a save would write for these values, read back.
void render_and_parse(const kvt_cfg_text &text, int first, int count, kvt_cfg_text *out)
{
    std::string file;
    for (int i = first; i < first + count; ++i)
        file += std::string("# ") + kvt_cfg_keys[i].help + "\n" + kvt_cfg_keys[i].text + ":" + text.value[i] + "\n\n";
    memset(out, 0, sizeof *out);
    const std::string path = as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());
    if (kvt_cfg_parse_file(&out->value[first], &kvt_cfg_keys[first], count, path.c_str(), 0) < 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = as_file(data, size);
    kvt_cfg_text text;
    memset(&text, 0, sizeof text);
    kvt_cfg_parse_file(text.value, kvt_cfg_global_keys, KVT_CFG_N_GLOBAL_KEYS, path.c_str(), 1);
    kvt_cfg_parse_file(&text.value[KVT_CFG_FIRST_NETWORK_KEY], kvt_cfg_network_keys, KVT_CFG_N_NETWORK_KEYS,
                       path.c_str(), 0);
    check_terminated(text);

    kvt_cfg_slot first;
    kvt_cfg_global_default(&first.global);
    kvt_cfg_text_to_global(&text, &first.global);
    kvt_cfg_text_to_network(&text, &first.network);
    for (int round = 0; round < 2; ++round) {
        kvt_cfg_text rendered;
        memset(&rendered, 0, sizeof rendered);
        kvt_cfg_global_to_text(&first.global, &rendered);
        kvt_cfg_network_to_text(&first.network, &rendered);
        check_terminated(rendered);
        kvt_cfg_text reread;
        kvt_cfg_text net;
        render_and_parse(rendered, 0, KVT_CFG_N_GLOBAL_KEYS, &reread);
        render_and_parse(rendered, KVT_CFG_FIRST_NETWORK_KEY, KVT_CFG_N_NETWORK_KEYS, &net);
        memcpy(&reread.value[KVT_CFG_FIRST_NETWORK_KEY], &net.value[KVT_CFG_FIRST_NETWORK_KEY],
               sizeof(kvt_cfg_value) * KVT_CFG_N_NETWORK_KEYS);
        kvt_cfg_slot again;
        kvt_cfg_global_default(&again.global);
        kvt_cfg_text_to_global(&reread, &again.global);
        kvt_cfg_text_to_network(&reread, &again.network);
        // A value cut on the first conversion may lose trailing control
        // characters once; from then on the records are a fixed point.
        if (round == 1 && memcmp(&again, &first, sizeof again) != 0)
            abort();
        first = again;
    }
    return 0;
}
