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
        ASSERT_EQ(board_->modules().insmod("tsudev"), 0);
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
    Board &board() { return *board_; }
    FpgaModel &fpga() { return board_->fpga(); }

    std::string dir_;
    std::unique_ptr<Board> board_;
};

} // namespace kvt::board::test
