// The modules linked into the board process, as insmod/rmmod/lsmod know
// them. A module whose code is not part of the board (the Ethernet and VLAN
// drivers of the real board) loads and unloads without doing anything.
#include "board.h"

KVT_MODULE_DECLARE(tsudev);

namespace kvt::board {

std::vector<ModuleEntry> board_modules()
{
    return {
        KVT_MODULE_ENTRY(tsudev),
        ModuleEntry{"smsc911x", nullptr, nullptr},
        ModuleEntry{"8021q", nullptr, nullptr},
    };
}

} // namespace kvt::board
