#pragma once
// kvtctrl against a board in the test process: the board kernel with the
// host's node /dev/kvtclock0 and tsudev (FPGA model and TSU clock), the
// configuration under a temporary root, the system clock calls recorded.
#include "../ctrl/ctrl_fixture.h"
#include "board.h"
#include "hex_text.h"

#include "ctrl_host.h"
#include "ctrl_tsu.h"
#include "tsu_config.h"

#include "kvt_cfg.h"
#include "kvt_dev.h"
#include "kvt_sysclock.h"

#include <fcntl.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace host_test {

inline std::vector<timeval> system_times;

inline int record_settimeofday(const timeval *tv, const struct timezone *)
{
    system_times.push_back(*tv);
    return 0;
}
inline int no_adjtimex(timex *)
{
    return -1;
}
inline int no_clock_settime(clockid_t, const timespec *)
{
    return -1;
}
inline const kvt_sysclock_ops recording_clock = {no_adjtimex, no_clock_settime, record_settimeofday};

using kvt::board::hex_text;

class HostFixture : public ctrl_test::CtrlTest {
protected:
    void SetUp() override
    {
        ctrl_test::CtrlTest::SetUp();
        devdir_ = root_ / "dev";
        std::filesystem::create_directories(devdir_);
        setenv("KVT_DEVDIR", devdir_.c_str(), 1);
        board_ = std::make_unique<kvt::board::Board>(devdir_.string());
        kvt_cfg_set_config_dir((root_ / "config").c_str());
        kvt_cfg_load_all(0, nullptr);
        previous_clock_ = kvt_sysclock_set_ops(&recording_clock);
        system_times.clear();
        tsu_config_defaults(tsu_cfg);
        tsu_cfg.ucap_pps = 0;
        ctrl.ptp_state = {};
        ctrl.prev_ptp_state = {};
        ctrl.ctrl_state = {};
        ctrl.ctrl_state.osc_dac = 2048;
        reset_host_link();
        reset_tsu_steering();
        fd_ = kvt_dev_open(KVTCLOCK_NODE, O_RDONLY);
        ASSERT_GE(fd_, 0) << strerror(errno);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            kvt_dev_close(fd_);
        if (ctrl.tsudev_fd >= 0)
            kvt_dev_close(ctrl.tsudev_fd);
        ctrl.tsudev_fd = -1;
        board_.reset();
        kvt_sysclock_set_ops(previous_clock_);
        kvt_cfg_set_config_dir(nullptr);
        unsetenv("KVT_DEVDIR");
        ctrl_test::CtrlTest::TearDown();
    }

    // Programs the FPGA, loads tsudev and opens it as kvtctrl does.
    void load_tsudev(kvt::board::FpgaModel::Config cfg = {})
    {
        board_->fpga().program(cfg);
        ASSERT_EQ(board_->modules().insmod("tsudev"), 0);
        ASSERT_EQ(open_tsudev(), 1);
    }

    // A command of the host (as kvthost sends it) → the body of an "ok" reply.
    std::string host(const std::string &line)
    {
        std::string reply = board_->command("host " + line);
        EXPECT_EQ(reply.rfind("ok\n", 0), 0u) << line << ": " << reply;
        return reply.size() > 3 ? reply.substr(3) : "";
    }
    // The hex data the module published last for a block (first line of the reply).
    std::string published(int code, const char *what = "read-block")
    {
        std::string r = board_->command(std::string("host ") + what + " " + std::to_string(code));
        if (r.rfind("ok\n", 0) != 0)
            return "";
        r = r.substr(3);
        return r.substr(0, r.find('\n'));
    }
    // The node's requests in the journal, as "OP code=0x.. in=N out=N result=R" without data.
    std::vector<std::string> host_requests()
    {
        std::vector<std::string> out;
        std::istringstream in(board_->journal().text());
        std::string l;
        while (std::getline(in, l)) {
            auto p = l.find(" host ");
            if (p == std::string::npos || l.find(" code=") == std::string::npos)
                continue;
            std::string t = l.substr(p + 6);
            if (auto d = t.find(" data="); d != std::string::npos) {
                auto r = t.find(" result=");
                t = t.substr(0, d) + t.substr(r);
            }
            out.push_back(t);
        }
        return out;
    }
    // The ioctl lines of tsudev in the journal with this command number.
    std::vector<std::string> tsudev_ioctls(unsigned long cmd)
    {
        char key[32];
        std::snprintf(key, sizeof key, "cmd=0x%08lX", cmd);
        std::vector<std::string> out;
        std::istringstream in(board_->journal().text());
        std::string l;
        while (std::getline(in, l))
            if (l.find("ioctl tsudev") != std::string::npos && l.find(key) != std::string::npos)
                out.push_back(l);
        return out;
    }
    std::string file(const char *name) { return ctrl_test::read_file(root_ / "config" / name); }

    std::filesystem::path devdir_;
    std::unique_ptr<kvt::board::Board> board_;
    int fd_ = -1;

private:
    const kvt_sysclock_ops *previous_clock_ = nullptr;
};

} // namespace host_test
