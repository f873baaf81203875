#include "ptp2_clockitf_device.h"

#include "kvt_dev.h"
#include "kvt_log.h"
#include "kvtptphw.h"
#include "ptp2_debug.h"
#include "ptp2_env_parts.h"
#include "ptp2_spine_parts.h"
#include "ptp_krva_hw.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

std::atomic<int> device_fd{-1};
std::atomic<u32> buffered_read{0};

} // namespace

int PTP2_ClockItf_T_openDevice()
{
    int fd = kvt_dev_open(PTP2_TSU_DEVICE, O_RDONLY);
    if (fd < 0) {
        kvt_log(LOG_ERR, "Failed to open device %s: %s", PTP2_TSU_DEVICE, strerror(errno));
        return 0;
    }
    device_fd.store(fd);
    return 1;
}

void PTP2_ClockItf_T_closeDevice()
{
    int fd = device_fd.exchange(-1);
    if (fd >= 0)
        kvt_dev_close(fd);
}

int PTP2_ClockItf_T_getDeviceFd() { return device_fd.load(); }

u32 PTP2_ClockItf_T_hasBufferedRead() { return buffered_read.load(); }

// A start-up that cannot open the device or read its version leaves the
// daemon unable to work: the caller ends it with exit code 1.
int PTP2_ClockItf_T_initHardware()
{
    if (device_fd.load() >= 0)
        kvt_log(LOG_WARNING, "Trying to initialize PTP HW once more");
    else if (!PTP2_ClockItf_T_openDevice())
        return 0;
    FPGA_VER_INFO info;
    std::memset(&info, 0, sizeof info);
    if (kvt_dev_ioctl(device_fd.load(), TSU_IOC_GET_HWINFO, &info) < 0) {
        kvt_log(LOG_ERR, "Failed to get PTP hardware information: %s", strerror(errno));
        return 0;
    }
    kvt_log(LOG_INFO, "PTP FPGA version: %02Xh, intf. version: %02Xh, features: %04Xh", info.version,
            info.intf_version, info.features);
    char version[FPGA_VER_STRING_LEN + 1];
    std::memcpy(version, info.ver_string, FPGA_VER_STRING_LEN);
    version[FPGA_VER_STRING_LEN] = '\0';
    if (std::strstr(version, "2.0")) {
        kvt_log(LOG_INFO, "PTP HW driver has receive buffer.");
        buffered_read.store(1);
    } else {
        buffered_read.store(0);
    }
    return 1;
}

void PTP2_ClockItf_T_reinitHardware()
{
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: hardware clock would have been reinitialized (%s)",
               PTP2_TSU_DEVICE);
}

int PTP2_ClockItf_T_getTime(PTP2_Time_T *time)
{
    PTP2_Time_T t;
    std::memset(&t, 0, sizeof t);
    int fd = device_fd.load();
    int rc = fd >= 0 ? kvt_dev_ioctl(fd, TSU_IOC_GET_TIME, &t) : -1;
    t.positive_ = 1;
    *time = t;
    return rc < 0 ? 0 : 1;
}

void PTP2_ClockItf_T_cleanup() { PTP2_ClockItf_T_closeDevice(); }
