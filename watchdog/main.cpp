/*
 * Names the program for logging and hands control to vigild_main().
 */
#include "kvt_log.h"
#include "vigild.h"

const char *const kvt_program_name = "vigild";

int main()
{
    return vigild_main();
}
