/*
 * Holds the one descriptor of the time-stamping device and turns clock operations into ioctls on
 * it. initHardware comes first: it opens the device if needed, reads the version and decides
 * whether reads are buffered. The other operations load the shared atomic descriptor at each call,
 * and cleanup closes it and frees the description texts. Only the open, the version query and the
 * time read report failure to the caller.
 */
#include "ptp2_clockitf_device.h"
#include "ptp2_clockitf.h"

#include "kvt_conv.h"
#include "kvt_dev.h"
#include "kvt_log.h"
#include "kvtptphw.h"
#include "ptp2_debug.h"
#include "ptp2_env_parts.h"
#include "ptp2_spine_parts.h"
#include "ptp_krva_hw.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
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
    // Replaces the stored descriptor without closing an earlier one, so callers check first that
    // the device is closed.
    device_fd.store(fd);
    return 1;
}

void PTP2_ClockItf_T_closeDevice()
{
    // The exchange takes the descriptor and marks the device closed in one step, so two concurrent
    // closers cannot both close it.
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
    // A repeated call keeps the open descriptor and just reads the version again.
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
    // The driver's field has a fixed length and need not end in a NUL, which strstr relies on;
    // hence the extra octet.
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

// A failed GET_TIME is no time: the caller gets zero and the result 0, and
// the failure is said (the driver logs its own reason).
int PTP2_ClockItf_T_getTime(PTP2_Time_T *time)
{
    PTP2_Time_T t;
    std::memset(&t, 0, sizeof t);
    int fd = device_fd.load();
    int rc = fd >= 0 ? kvt_dev_ioctl(fd, TSU_IOC_GET_TIME, &t) : -1;
    if (rc < 0) {
        // Wipes whatever a failed call may have written, so the caller gets zero and not half a
        // time.
        std::memset(&t, 0, sizeof t);
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Failed to read TSU time");
    }
    // Set after the read because a clock time is never negative, whatever the driver left in the
    // sign.
    t.positive_ = 1;
    *time = t;
    return rc < 0 ? 0 : 1;
}

void PTP2_ClockItf_T_setTime(const PTP2_Time_T *t)
{
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Set TSU Time: %llu.%09us and set time",
               (unsigned long long)t->seconds_, t->nanoseconds_);
    // The request gets a local copy, since the caller's time is const.
    PTP2_Time_T arg = *t;
    kvt_dev_ioctl(device_fd.load(), TSU_IOC_SET_TIME, &arg);
}

void PTP2_ClockItf_T_setMac(const u8 mac[6])
{
    char text[24];
    kvt_mac_to_str(text, sizeof text, mac);
    std::printf("Set MAC in TSU: %s\n", text);
    u8 arg[6];
    std::memcpy(arg, mac, 6);
    kvt_dev_ioctl(device_fd.load(), TSU_IOC_SET_MAC_ID, arg);
}

void PTP2_ClockItf_T_resetInterrupt()
{
    kvt_dev_ioctl(device_fd.load(), TSU_IOC_RESET_INTERRUPT, 0ul);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Reset Interrupt on TSU");
}

void PTP2_ClockItf_T_enablePpsInput() { kvt_dev_ioctl(device_fd.load(), TSU_IOC_ENABLE_PPS_INPUT, 0ul); }

// The driver subtracts the fix offset from every time stamp.
void PTP2_ClockItf_T_setFixOffset(i32 ns)
{
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Set user defined fix offset %d", ns);
    i32 arg = ns;
    kvt_dev_ioctl(device_fd.load(), TSU_IOC_SET_ASYMMETRY, &arg);
}

// Gives 95 % of the Sync interval in whole milliseconds: 0 gives 950, 1 gives 1900, and -3 gives
// 1000 >> 3 = 125, then 118. From -10 downwards the shift leaves 0.
u32 PTP2_ClockItf_T_slewSpanMs(i8 logSyncInterval)
{
    const int n = logSyncInterval;
    const int magnitude = n < 0 ? -n : n;
    u64 ms = 0;
    // Keeps the shift count below the width of the 32-bit operand; exponents beyond that give a
    // span of 0.
    if (magnitude < 32)
        ms = n >= 0 ? (u64)1000 << n : (u64)(1000u >> magnitude);
    return (u32)((double)ms * 0.95);
}

void PTP2_ClockItf_T_slewOffset(const PTP2_Time_T *offset, i8 logSyncInterval)
{
    ptp_krva_hw_offset arg;
    // Clears padding and unset members before the structure goes to the driver.
    std::memset(&arg, 0, sizeof arg);
    arg.offset = *offset;
    arg.time_span = PTP2_ClockItf_T_slewSpanMs(logSyncInterval);
    kvt_dev_ioctl(device_fd.load(), TSU_IOC_SET_OFFSET, &arg);
}

void PTP2_ClockItf_T_cleanup()
{
    PTP2_ClockItf_T_closeDevice();
    PTP2_ClockItf_T_cleanupDescription();
}
