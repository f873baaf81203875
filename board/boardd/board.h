#pragma once
// One simulated board in one process: the board kernel with its device
// nodes, the linked-in modules behind the module table, the FPGA model with
// the TSU clock, the PXA270 registers, and the journal.
//
// Plugging in another model: construct it next to the others in Board,
// attach it to the bus (bus_attach) at its physical address, give it an
// interrupt line (irq_set_line) if it has one, add its control commands to
// the table in control.cpp, and, for a new module, add the module's entry to
// modules.cpp.
#include <memory>
#include <string>

#include "devnode.h"
#include "fpga_cfgport.h"
#include "fpga_model.h"
#include "host_model.h"
#include "journal.h"
#include "kvt_kernel.h"
#include "pxa_model.h"
#include "sniffer.h"
#include "tsu_clock.h"

namespace kvt::board {

class Board {
public:
    static constexpr unsigned int kFpgaIrq = 8;

    // devdir: where the device nodes appear ("/dev" inside a board).
    explicit Board(std::string devdir);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Also sends every kernel log line to this syslog socket ("/dev/log"),
    // as the board's klogd does: "<N>kernel: text".
    bool forward_kernel_log(const std::string &syslog_socket);

    // One control command line; the reply starts with "ok" or "error".
    std::string command(const std::string &line);

    TsuClock &clock() { return clock_; }
    FpgaModel &fpga() { return fpga_; }
    PxaMemc &memc() { return memc_; }
    PxaGpio &gpio() { return gpio_; }
    FpgaConfigPort &cfgport() { return cfgport_; }
    Sniffer &sniffer() { return sniffer_; }
    ModuleTable &modules() { return *modules_; }
    Journal &journal() { return journal_; }
    const std::string &devdir() const { return devdir_; }

private:
    std::string devdir_;
    Journal journal_;
    TsuClock clock_;
    FpgaModel fpga_{clock_};
    PxaMemc memc_;
    PxaGpio gpio_;
    FpgaConfigPort cfgport_{gpio_, fpga_};
    Sniffer sniffer_{fpga_, clock_};
    std::unique_ptr<ModuleTable> modules_;
    std::unique_ptr<DevNodeServer> nodes_;
    std::unique_ptr<HostModel> host_; // the PCI host's /dev/kvtclock0, built into the board kernel
    std::mutex klog_mu_;
    int klog_fd_ = -1;
};

// The modules linked into this board (modules.cpp).
std::vector<ModuleEntry> board_modules();

} // namespace kvt::board
