#pragma once
// Diagnostic lines of the protocol engine.
//
// Each line has a 32-bit message id: a level in bits 29-31 and a category in
// bits 0-19. A process-wide mask of the same layout decides which ids pass;
// passing lines go to syslog at LOG_INFO. ERROR lines always pass.
//
//   PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_ENV, "ENV: LinkUp port %d\n", n);
//
// The test comes first, so a disabled line costs no formatting.
#include "kvt_tgt.h"

#define PTP2_DBG_LEVEL_MASK 0xE0000000u
#define PTP2_DBG_CATEGORY_MASK 0x000FFFFFu

#define PTP2_DBG_INFO 0x40000000u    // level 2
#define PTP2_DBG_WARNING 0x80000000u // level 4
#define PTP2_DBG_ERROR 0xE0000000u   // level 7

#define PTP2_CAT_ENV 0x00001u
#define PTP2_CAT_PORT 0x00002u
#define PTP2_CAT_BMC 0x00004u
#define PTP2_CAT_FSM 0x00008u
#define PTP2_CAT_FRM_ANALYSER 0x00010u
#define PTP2_CAT_GENERAL 0x00020u
#define PTP2_CAT_TIMER 0x00040u
#define PTP2_CAT_HEADER 0x00080u
#define PTP2_CAT_PTP_MSG 0x00100u
#define PTP2_CAT_MANAGEMENT 0x00200u
#define PTP2_CAT_MULTICAST 0x00400u
#define PTP2_CAT_PORT_ITF 0x00800u
#define PTP2_CAT_TIMESTAMP_ITF 0x01000u
#define PTP2_CAT_CURRENT_DS 0x02000u
#define PTP2_CAT_CLOCK_ITF 0x04000u
#define PTP2_CAT_LOOPCONTROL 0x08000u
#define PTP2_CAT_PORT_DS 0x10000u
#define PTP2_CAT_UNICAST 0x20000u
#define PTP2_CAT_FILTER 0x40000u
#define PTP2_CAT_EXT 0x80000u

// Longest line sent, with its terminator.
#define PTP2_DEBUG_LINE_SIZE 260

int PTP2_Debug_isEnabled(u32 id);
void PTP2_Debug_setCategory(u32 id);
void PTP2_Debug_resetCategory();
u32 PTP2_Debug_getCategory();

// Formats into a 260-byte line (longer output is cut) and sends it; nothing is
// sent when formatting fails. → the formatting result, or -1.
int PTP2_Debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// syslog(LOG_INFO, "%s", line) → 0.
int PTP2_Debug_syslog(const char *line);

void PTP2_Debug_setMask(u32 mask);
void PTP2_Debug_toggleMask(u32 bits);
u32 PTP2_Debug_getMask();

// Debug level 0, 2, 3 or other from the configuration (source 0) or an
// external command (source 1).
void set_debug_level(i32 level, i32 source);
// The mask's level name and one line per set category.
void print_debug_mode(u32 mode);

// The "Set Debug Mode:" command: XOR bits into the remembered mode word and
// into the mask, and print the new mode word.
void PTP2_Debug_toggleMode(u32 bits);
u32 PTP2_Debug_getModeWord();

// Where lines go; the default sends them to syslog. Tests capture them.
using PTP2_Debug_sink_fn = void (*)(const char *line);
PTP2_Debug_sink_fn PTP2_Debug_setSink(PTP2_Debug_sink_fn sink);

#define PTP2_DEBUG(id, ...)                                                                                          \
    do {                                                                                                             \
        if (PTP2_Debug_isEnabled(id)) {                                                                              \
            PTP2_Debug_setCategory(id);                                                                              \
            PTP2_Debug_printf(__VA_ARGS__);                                                                          \
        }                                                                                                            \
    } while (0)
