#pragma once
// The operating mode this daemon is built for. The mode is fixed when the
// program is built; this is the only file that reads the compile definition,
// everything else asks the constants below.
#include "kvt_tgt.h"

#define PTP2_MODE_MULTICAST 1
#define PTP2_MODE_UNICAST_SLAVE 2
#define PTP2_MODE_UNICAST_MASTER 3

#ifndef PTP2_OPERATING_MODE
#error "PTP2_OPERATING_MODE must name the daemon build (set by ptp2d/CMakeLists.txt)"
#endif
#if PTP2_OPERATING_MODE != PTP2_MODE_MULTICAST && PTP2_OPERATING_MODE != PTP2_MODE_UNICAST_SLAVE &&              \
    PTP2_OPERATING_MODE != PTP2_MODE_UNICAST_MASTER
#error "unknown PTP2_OPERATING_MODE"
#endif

inline constexpr int PTP2_BUILD_MODE = PTP2_OPERATING_MODE;

// 1 in the two unicast builds, 0 in the multicast build.
inline constexpr u8 PTP2_UNICAST_BUILD = PTP2_BUILD_MODE != PTP2_MODE_MULTICAST;
inline constexpr bool PTP2_IS_UNICAST_SLAVE = PTP2_BUILD_MODE == PTP2_MODE_UNICAST_SLAVE;
inline constexpr bool PTP2_IS_UNICAST_MASTER = PTP2_BUILD_MODE == PTP2_MODE_UNICAST_MASTER;

// The word in the start line: "unicast" or "multicast".
inline constexpr const char *PTP2_BUILD_WORD = PTP2_UNICAST_BUILD ? "unicast" : "multicast";
