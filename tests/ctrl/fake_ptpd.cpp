// Stand-in PTP daemon for the tests of kvtctrl, installed under the three
// daemon names on the tests' PATH only. It records each start, then publishes
// a PTP state record once a second like a daemon does; while the file
// /tmp/fake_ptpd.silent exists it stays alive but publishes nothing, so its
// heartbeat stops.
//
// The record series comes from /config/fake_ptpd.script when it exists: one
// line per second, "port_state flags utc_offset dac_step pending_events"
// (decimal or 0x hex); the last line repeats. Without it: port state 9.
#include "kvt_log.h"
#include "kvt_proc.h"
#include "kvt_shm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

const char *const kvt_program_name = "kvt_ptp2d";

namespace {

struct step {
    unsigned long port_state, flags;
    long utc_offset, dac_step;
    unsigned long pending;
};

std::vector<step> read_script(const char *path)
{
    std::vector<step> steps;
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return {{9, 0, 0, 0, 0}};
    char line[200];
    while (fgets(line, sizeof line, f)) {
        step s{};
        char *p = line;
        s.port_state = strtoul(p, &p, 0);
        s.flags = strtoul(p, &p, 0);
        s.utc_offset = strtol(p, &p, 0);
        s.dac_step = strtol(p, &p, 0);
        s.pending = strtoul(p, &p, 0);
        steps.push_back(s);
    }
    fclose(f);
    if (steps.empty())
        steps.push_back({9, 0, 0, 0, 0});
    return steps;
}

} // namespace

int main(int, char **argv)
{
    const char *name = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    if (FILE *log = fopen("/var/log/fake-ptpd.log", "a")) {
        fprintf(log, "%s %d started\n", name, static_cast<int>(getpid()));
        fclose(log);
    }
    kvt_install_signal_handlers();
    kvt_shm_init();
    const std::vector<step> steps = read_script("/config/fake_ptpd.script");
    size_t i = 0;
    while (!kvt_stop_flag) {
        if (access("/tmp/fake_ptpd.silent", F_OK) != 0) {
            const step &s = steps[i < steps.size() ? i : steps.size() - 1];
            kvt_ptp_state *rec = kvt_shm_own_ptp_state();
            memset(rec, 0, sizeof *rec);
            rec->valid = 1;
            rec->ptp_state.port_state = static_cast<u8>(s.port_state);
            rec->ptp_state.flags = static_cast<u32>(s.flags);
            rec->ptp_state.utc_offset = static_cast<i16>(s.utc_offset);
            rec->dac_step = static_cast<i32>(s.dac_step);
            rec->pending_events = static_cast<u32>(s.pending);
            kvt_shm_write_ptp_state(rec);
            ++i;
        }
        sleep(1);
    }
    return 0;
}
