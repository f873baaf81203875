// The PTP daemon: takes no arguments and reads its configuration itself.
#include "kvt_log.h"
#include "ptp2_daemon.h"

const char *const kvt_program_name = "kvt_ptp2d";

int main() { return ptp2_daemon_main(); }
