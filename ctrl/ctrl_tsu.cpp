// kvtctrl's use of /dev/tsudev. The steering of the TSU time, the outputs and
// the synchronisation status are not in this program yet: their calls are
// here, and only what the start-up and the daemon's life cycle need is done.
#include "ctrl_tsu.h"

#include "kvtctrl.h"
#include "tsu_config.h"

#include "kvt_dev.h"
#include "kvt_log.h"
#include "kvtptphw.h"
#include "ptp_krva_hw.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

FPGA_VER_INFO ctrl_fpga_info = {};

int open_tsudev()
{
    static const char node[] = "/dev/tsudev";
    if (ctrl.tsudev_fd < 0) {
        int fd = kvt_dev_open(node, O_RDONLY);
        if (fd < 0) {
            kvt_log(LOG_ERR, "Failed to open %s: %s, exiting.", node, strerror(errno));
            return 0;
        }
        ctrl.tsudev_fd = fd;
    }
    if (kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_GET_HWINFO, &ctrl_fpga_info) < 0) {
        kvt_log(LOG_ERR, "Failed to get FPGA info: %s, exiting ...", strerror(errno));
        return 0;
    }
    return 1;
}

void set_ucap_inversion()
{
    u16 bits = 0;
    if (tsu_cfg.ucap_inverted[0] != 0)
        bits |= 0x01;
    if (tsu_cfg.ucap_inverted[1] != 0)
        bits |= 0x02;
    kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_UCAP_INVERTED, &bits);
}

void check_pulse_shift_supp()
{
    const bool supported = (ctrl_fpga_info.features & (1u << FPGA_FEAT_BIT_PULSE_SHIFT)) != 0;
    FPGA_CLK_RES res = 0;
    if (supported) {
        int rc = kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_GET_CLK_RES, &res);
        if (rc < 0) {
            kvt_log(LOG_WARNING, "%s: pulse shift supported, but failed to read FPGA clock res: rc %i",
                    "check_pulse_shift_supp", rc);
            res = 0;
        }
    }
    for (int i = 0; i < 2; ++i) {
        POUT_INFO &info = tsu_cfg.pout[i].pout_info;
        if (supported)
            info.flags |= POUT_SUPP_PULSE_SHIFT;
        info.pulse_shift_res = static_cast<u8>(res & 0xFF);
    }
}

void set_pps_cap_src()
{
    i32 src = tsu_cfg.ucap_pps;
    kvt_log(LOG_INFO, "Setting FPGA PPS cap src to %i", src);
    if (kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_PPS_CAP_SRC, &src) < 0)
        kvt_log(LOG_ERR, "Failed to set FPGA PPS cap src: %s", strerror(errno));
}

void set_tsu_outputs()
{
}

void set_tsu_free_running()
{
    if (ctrl.tsudev_fd < 0)
        return;
    DRAV_TIME_STATUS_X bits = DRAV_FREER;
    kvt_dev_ioctl(ctrl.tsudev_fd, TSU_IOC_SET_STATUS_BITS, &bits);
}

void process_ptp_state()
{
    ctrl.prev_ptp_state = ctrl.ptp_state;
}
