// Test tool: drives the support library from the command line inside a board,
// so that shell checks see exactly what a program of the board would do.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kvt_conv.h"
#include "kvt_log.h"
#include "kvt_netif.h"
#include "kvt_proc.h"

const char *const kvt_program_name = "kvt_libprobe";

namespace {

// Sixteen bytes hold the longest dotted address, 15 characters, and its terminator.
std::string ip4(u32 a)
{
    char buf[16];
    kvt_ip4_to_str(buf, sizeof buf, &a, nullptr);
    return buf;
}

int usage()
{
    fprintf(stderr, "usage: kvt_libprobe netif IFACE | link IFACE | gw | killall MASK SIG | kill-processes MASK\n"
                    "                    | log TEXT | remount rw|ro | wait-stop\n");
    return 2;
}

// Prints the return code of each query next to its value. The exit status is 0 even when a query
// fails, so a calling script has to read the codes from the output.
int netif(const char *name)
{
    u32 a, m, b;
    int ra = kvt_netif_get_ip4_addr(name, &a);
    int rm = kvt_netif_get_ip4_netmask(name, &m);
    int rb = kvt_netif_get_ip4_broadcast(name, &b);
    printf("addr %d %s\nnetmask %d %s\nbroadcast %d %s\n", ra, ip4(a).c_str(), rm, ip4(m).c_str(), rb,
           ip4(b).c_str());
    u8 mac[6];
    char mac_text[40];
    int rmac = kvt_netif_get_valid_mac(name, mac);
    kvt_mac_to_str_checked(mac_text, sizeof mac_text, mac);
    printf("mac %d %s\nlink %d\n", rmac, mac_text, kvt_netif_get_link_state(name));
    return 0;
}

// Base 0 accepts decimal, 0x hex and octal with a leading 0, so a mask can be given as 0x10 for
// 16. Text that is no number gives 0.
long parse_number(const char *text)
{
    return strtol(text, nullptr, 0);
}

} // namespace

// A command matches only with its exact argument count. Anything else ends in the usage text and
// exit status 2.
int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "netif" && argc == 3)
        return netif(argv[2]);
    if (cmd == "link" && argc == 3) {
        printf("%d\n", kvt_netif_get_link_state(argv[2]));
        return 0;
    }
    if (cmd == "gw" && argc == 2) {
        // Starting from 1 makes a variable the call left alone look different from a gateway set
        // to 0.0.0.0.
        u32 gw = 1;
        int rc = kvt_netif_get_default_gateway(&gw);
        printf("%d %s\n", rc, ip4(gw).c_str());
        return 0;
    }
    if (cmd == "killall" && argc == 4) {
        printf("%d\n", kvt_killall(static_cast<int>(parse_number(argv[2])), static_cast<int>(parse_number(argv[3]))));
        return 0;
    }
    if (cmd == "kill-processes" && argc == 3) {
        // The steady clock keeps the measured time right even if the system time is set meanwhile.
        auto start = std::chrono::steady_clock::now();
        kvt_kill_processes(static_cast<int>(parse_number(argv[2])));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        printf("%lld\n", static_cast<long long>(ms.count()));
        return 0;
    }
    if (cmd == "log" && argc == 3) {
        // The text is passed as an argument and not as the format, so percent signs in it are
        // logged as they are.
        kvt_log(LOG_WARNING, "probe says %s", argv[2]);
        return 0;
    }
    if (cmd == "remount" && argc == 3) {
        // Any word other than "rw" remounts read-only.
        int rc = strcmp(argv[2], "rw") == 0 ? kvt_remount_flash_rw() : kvt_remount_flash_ro();
        printf("%d\n", rc);
        return 0;
    }
    if (cmd == "wait-stop" && argc == 2) {
        // Prints "ready", then waits for the stop flag (HUP must not set it).
        if (kvt_install_signal_handlers() != 0)
            return 1;
        // Printed only once the handlers are installed, so a script that waits for this line can
        // send its signal at once.
        printf("ready\n");
        // Output to a pipe is held back in a buffer; without the flush the script would not see
        // the line while the loop runs.
        fflush(stdout);
        while (kvt_stop_flag.load() == 0)
            usleep(10000);
        printf("stopped\n");
        return 0;
    }
    return usage();
}
