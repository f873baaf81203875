#include "control.h"

#include <cstdlib>

namespace kvt::board {

std::string control_socket_path()
{
    const char *p = std::getenv("KVT_BOARD_CTL");
    if (p && *p)
        return p;
    const char *dir = std::getenv("KVT_DEVDIR");
    return std::string(dir && *dir ? dir : "/dev") + "/kvt_board";
}

} // namespace kvt::board
