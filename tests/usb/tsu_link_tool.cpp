// Drives the USB link as kvtctrl does, for the system tests.
//
//   tsu_link_tool init DIR          start-up of the link, DIR the configuration directory
//   tsu_link_tool run DIR SECONDS   start-up, then the "set IRIG time" thread
//                                   and DAC steps with read-back for SECONDS
//
// Prints which libusb it runs on, so a test knows whose bus it saw.
#include "tsu_usb.h"

#include "kvt_cfg.h"
#include "kvt_log.h"
#include "kvt_proc.h"

#include <dlfcn.h>
#include <usb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

const char *const kvt_program_name = "tsu_link_tool";

namespace {

std::atomic<int> gateway_checks{0};

void count_gateway_check() { ++gateway_checks; }

int usage()
{
    fprintf(stderr, "usage: tsu_link_tool init DIR | run DIR SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&usb_init), &info) && info.dli_fname)
        fprintf(stderr, "libusb: %s\n", info.dli_fname);

    const char *dir = argv[2];
    if (strcmp(argv[1], "init") == 0) {
        kvt_cfg_set_config_dir(dir);
        tsu_init();
        printf("link up\n");
        return 0;
    }
    if (strcmp(argv[1], "run") != 0 || argc < 4)
        return usage();
    int seconds = atoi(argv[3]);

    kvt_cfg_set_config_dir(dir);
    tsu_init();
    tsu_gateway_check = count_gateway_check;
    pthread_t irig;
    if (kvt_create_thread(&irig, "set IRIG time", tsu_irig_time_thread, nullptr) != 0)
        return 1;

    // DAC steps as the main loop makes them, with the read-back of each.
    int mismatches = 0;
    int steps = 0;
    long value = tsu_read_osc_dac();
    for (int i = 0; i < seconds * 4; ++i) {
        long next = value + ((i & 1) ? -25 : 50);
        tsu_write_osc_dac(next);
        u16 back = tsu_read_osc_dac();
        mismatches += back != next;
        value = back;
        ++steps;
        usleep(250000);
    }
    kvt_stop_flag = 1;
    pthread_join(irig, nullptr);
    printf("dac steps %d mismatches %d last %ld\n", steps, mismatches, value);
    printf("gateway checks %d\n", gateway_checks.load());
    return mismatches ? 1 : 0;
}
