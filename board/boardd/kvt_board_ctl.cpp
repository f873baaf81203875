// kvt_board_ctl: sends one command to the board process and prints its
// reply; exit status 0 when the board answered "ok", 1 otherwise.
//
//   kvt_board_ctl COMMAND [ARG...]
#include <cstdio>
#include <cstring>
#include <string>

#include "control.h"
#include "kvt_log.h"

const char *const kvt_program_name = "kvt_board_ctl";

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvt_board_ctl COMMAND [ARG...]\n");
        return 2;
    }
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (std::strchr(argv[i], '\n')) {
            std::fprintf(stderr, "kvt_board_ctl: newline in argument\n");
            return 2;
        }
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    std::string status, body;
    if (!kvt::board::board_request(line, &status, &body)) {
        std::fprintf(stderr, "kvt_board_ctl: %s\n", status.c_str());
        return 1;
    }
    std::fputs(body.c_str(), stdout);
    if (status == "ok")
        return 0;
    std::fprintf(stderr, "%s\n", status.c_str());
    return 1;
}
