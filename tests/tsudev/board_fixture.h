#pragma once
// A board in the test process: board kernel, FPGA model, device nodes in a
// directory of their own, tsudev in the module table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "board.h"
#include "kvt_log.h"

extern "C" void kvt_cpu_irq_disable(void);
extern "C" void kvt_cpu_irq_enable(void);

namespace kvt::board::test {

inline bool wait_for(const std::function<bool()> &cond, int ms = 3000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

class BoardFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvt_board_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("KVT_DEVDIR", dir_.c_str(), 1);
        board_ = std::make_unique<Board>(dir_);
        kernel_log_clear();
        ucap_fifo_clear();
    }
    void TearDown() override
    {
        board_.reset();
        fault_request_irq(0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        unsetenv("KVT_DEVDIR");
    }
    // Programs the FPGA and loads tsudev.
    void load(FpgaModel::Config cfg = {})
    {
        board_->fpga().program(cfg);
        ASSERT_EQ(board_->modules().insmod("tsudev"), 0) << ::testing::PrintToString(kernel_log());
        kernel_log_clear();
    }
    bool log_has(const std::string &line) const
    {
        for (auto &l : kernel_log())
            if (l == line)
                return true;
        return false;
    }
    std::string node() const { return dir_ + "/tsudev"; }

    // An open of /dev/tsudev by this process, without the node socket.
    struct Dev {
        std::shared_ptr<OpenFile> f;
        long ioctl(unsigned int cmd, const void *p) { return f->ioctl(0, cmd, reinterpret_cast<unsigned long>(p)); }
        long ioctl_value(unsigned int cmd, unsigned long v) { return f->ioctl(0, cmd, v); }
        long read(void *buf, unsigned long n) { return f->read(0, reinterpret_cast<unsigned long>(buf), n); }
        // Stamps in the ring (the debug value reads 1024 for an empty ring).
        long queued()
        {
            long v = ioctl_value(0x00004510, 0);
            return v == 1024 ? 0 : v;
        }
    };
    Dev open_dev()
    {
        Dev d;
        EXPECT_EQ(OpenFile::open(122, 2, 0, &d.f), 0);
        return d;
    }
    static constexpr u8 kClockId[8] = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01};
    // One FIFO entry, once the FIFO has room; the interrupt moves it to the ring.
    void push(bool tx, u16 seq, u32 sec = 10, u32 nsec = 200, u8 version = 2)
    {
        ASSERT_TRUE(wait_for([&] { return fpga().fifo_size(tx) < FpgaModel::kFifoDepth; }));
        ASSERT_TRUE(fpga().push_entry(tx, FpgaModel::make_entry(sec, nsec, version, kClockId, 1, seq)));
    }
    // Waits until the interrupt handler has emptied both FIFOs.
    bool drained()
    {
        return wait_for([&] {
            return fpga().fifo_size(false) == 0 && fpga().fifo_size(true) == 0 && fpga().fifo_armed(false) &&
                   fpga().fifo_armed(true);
        });
    }
    Board &board() { return *board_; }
    FpgaModel &fpga() { return board_->fpga(); }

    std::string dir_;
    std::unique_ptr<Board> board_;
};

} // namespace kvt::board::test
