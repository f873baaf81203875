// kvtctrl with a test hook in place of the host link, which is not built yet:
// a role written to /tmp/kvtctrl_set_role goes into the binary configuration
// and raises PTP-changed, as a host write of the PTP settings does. Built
// into a directory of its own as "kvtctrl"; run with --debug (a hook thread
// would not survive the daemonisation).
#include "kvtctrl.h"

#include "kvt_log.h"
#include "kvt_proc.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

const char *const kvt_program_name = "kvtctrl";

int main(int argc, char **argv)
{
    std::thread([] {
        const char *path = "/tmp/kvtctrl_set_role";
        for (;;) {
            usleep(200000);
            FILE *f = fopen(path, "r");
            if (f == nullptr)
                continue;
            int role = -1;
            if (fscanf(f, "%d", &role) == 1 && role >= 0 && role < 256) {
                ctrl_cfg()->global.ptp_cfg_info.settings.ptp_role = static_cast<u8>(role);
                ctrl.ptp_changed = 1;
            }
            fclose(f);
            unlink(path);
        }
    }).detach();
    return kvtctrl_main(argc, argv);
}
