#pragma once
// The PCI host of the simulated board and its node /dev/kvtclock0.
//
// The host side (the control commands "host ...", which kvthost sends) puts
// command data and blocks into the stores and queues the command codes; the
// module side (the program that opens the node) reads the codes with read()
// and fetches and publishes data with the four KVTCLOCK_IOC_* requests. Every
// request is checked against the size of its block and journalled.
//
// The node's own mapping of host commands to their data:
//   0x0010 set time      READ_CMD 0x10 (DRAV_STIME, 9)
//   0x003D IRIG          READ_CMD 0x3C (IRIG_INFO, 8)
//   0x0062 time offset   READ_CMD 0x62 (12)
//   0x00F1 serial number READ_CMD 0x42 (16)
//   0x00F5 osc type      READ_BLOCK 15 with the host's osc fields
//   (N << 8) | 0x51      READ_BLOCK of the block the host wrote
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "journal.h"
#include "kvt_host_blocks.h"

namespace kvt::board {

class HostModel {
public:
    explicit HostModel(Journal &journal);
    ~HostModel();
    HostModel(const HostModel &) = delete;
    HostModel &operator=(const HostModel &) = delete;

    // The file operations of the node (in the caller's task).
    long read(unsigned long user_addr, unsigned long count);
    long ioctl(unsigned int cmd, unsigned long arg);
    bool readable();

    // "host WORD ...": the host's actions and views; the reply of Board::command.
    std::string command(const std::vector<std::string> &words);

    // The size a block of this code has, 0 for an unknown code.
    static size_t block_size(u32 code);
    // The size of command data by its code, 0 for an unknown code.
    static size_t cmd_size(u32 code);

private:
    using bytes = std::vector<u8>;
    void queue_code(u16 code);
    long request(unsigned int cmd, unsigned long arg, std::string *note);

    Journal &journal_;
    std::mutex mu_;
    std::deque<u16> codes_;
    std::map<u32, bytes> host_cmd_;      // host → module, by READ_CMD code
    std::map<u32, bytes> module_cmd_;    // module → host, by WRITE_CMD code
    std::map<u32, bytes> host_block_;    // host → module, by block code
    std::map<u32, bytes> module_block_;  // module → host, by block code
    std::map<u32, unsigned> module_block_writes_;
    std::set<u32> fail_next_;            // the next module read of these codes fails
    unsigned refused_ = 0;               // requests refused by the size checks
};

} // namespace kvt::board
