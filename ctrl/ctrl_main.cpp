// kvtctrl: the module's control daemon.
#include "kvtctrl.h"

#include "kvt_log.h"

const char *const kvt_program_name = "kvtctrl";

int main(int argc, char **argv)
{
    return kvtctrl_main(argc, argv);
}
