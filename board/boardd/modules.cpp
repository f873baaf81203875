// The modules linked into the board process, as insmod/rmmod/lsmod know
// them. A module whose code is not part of the board (the Ethernet and VLAN
// drivers of the real board) loads and unloads without doing anything.
#include "board.h"

KVT_MODULE_DECLARE(tsudev);
KVT_MODULE_DECLARE(fpga);
KVT_MODULE_DECLARE(fpga_badcrc);
KVT_MODULE_DECLARE(fpga_intf11);

namespace kvt::board {

std::vector<ModuleEntry> board_modules()
{
    return {
        KVT_MODULE_ENTRY(tsudev),
        KVT_MODULE_ENTRY(fpga),
        // The loader built with a configuration whose CRC is wrong, and with
        // one of another interface version: boards with the wrong FPGA design.
        KVT_MODULE_ENTRY(fpga_badcrc),
        KVT_MODULE_ENTRY(fpga_intf11),
        ModuleEntry{"smsc911x", nullptr, nullptr},
        ModuleEntry{"8021q", nullptr, nullptr},
    };
}

} // namespace kvt::board
