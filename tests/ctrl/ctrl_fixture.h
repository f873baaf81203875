/*
 * Gives each test a known global state and undoes the hooks afterwards. SetUp swaps in the
 * recording runner and the counting sleep, builds a directory tree below /tmp, makes it the root
 * and then resets ctrl and the configuration slot. Tests read the results through recorded(),
 * sleeps and read_file(). A derived fixture that overrides SetUp has to call this one first.
 */
#pragma once
// What every kvtctrl unit test shares: no command runs (each is recorded),
// every file lies below a temporary root, and the one-second sleeps return at
// once (each is counted).
#include "kvtctrl.h"

#include <gtest/gtest.h>

#include "kvt_cfg.h"
#include "kvt_log.h"
#include "kvt_proc.h"
#include "kvt_system.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ctrl_test {

// Guards commands, which may be appended to from a thread other than the test's.
inline std::mutex commands_mutex;
inline std::vector<std::string> commands;
// Sum of the seconds asked for, not the number of calls: one sleep of 3 adds 3.
inline std::atomic<int> sleeps{0};

// Returns 0, so the code under test sees each command succeed.
inline int record_command(const char *cmd)
{
    std::lock_guard lock(commands_mutex);
    commands.emplace_back(cmd);
    return 0;
}

inline void count_sleep(unsigned seconds)
{
    sleeps += static_cast<int>(seconds);
}

// Returns a copy made under the lock, so the caller can walk it while more commands arrive.
inline std::vector<std::string> recorded()
{
    std::lock_guard lock(commands_mutex);
    return commands;
}

// A missing file reads as an empty string, not as an error.
inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CtrlTest : public testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(commands_mutex);
            commands.clear();
        }
        sleeps = 0;
        previous_runner_ = kvt_system_set_runner(record_command);
        previous_sleep_ = ctrl_set_sleep(count_sleep);
        char tmpl[] = "/tmp/kvtctrl_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char *dir : {"etc", "tmp", "var/tmp", "var/log", "config", "proc/sys/kernel",
                                "proc/sys/net/ipv4/conf/all", "proc/net"})
            std::filesystem::create_directories(root_ / dir);
        kvtctrl_set_root(root_.c_str());
        ctrl.tsudev_fd = -1;
        ctrl.ptpd_state = PTPD_STATE_NONE;
        ctrl.dhcp_client_running = 0;
        ctrl.vlan_up = 0;
        ctrl.gateway_ping = 0;
        ctrl.network_changed = 0;
        ctrl.ptp_changed = 0;
        ctrl.tick_hook = nullptr;
        ctrl.ptp_if_name[0] = '\0';
        kvt_stop_flag = 0;
        *ctrl_cfg() = kvt_cfg_slot{};
        init_watch_records();
    }

    void TearDown() override
    {
        // Comes first: a starter still at work must find the recorder, the fake sleep and the root
        // in place, or it could run real commands.
        join_ptpd_starter();
        kvt_system_set_runner(previous_runner_);
        ctrl_set_sleep(previous_sleep_);
        kvtctrl_set_root(nullptr);
        std::filesystem::remove_all(root_);
        kvt_stop_flag = 0;
    }

    std::filesystem::path root_;

private:
    kvt_system_runner previous_runner_ = nullptr;
    ctrl_sleep_fn previous_sleep_ = nullptr;
};

} // namespace ctrl_test
