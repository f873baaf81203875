/*
 * Decides which diagnostic lines pass and hands them to one replaceable sink, syslog by default. A
 * caller tests its id against the mask, notes the id as the current category, then formats and
 * sends the line. Alongside the mask a mode word remembers what was last set by level or toggle,
 * for reporting. All shared state is in independent atomics, so no lock is taken.
 */
#include "ptp2_debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace {

// Written by the thread that handles a command, read by every thread.
std::atomic<u32> debug_mask{PTP2_DBG_INFO};
std::atomic<u32> current_category{0};
// Used for reporting and toggling only: the filter reads debug_mask, and changing the mask
// directly leaves this word as it was.
std::atomic<u32> debug_mode_word{PTP2_DBG_INFO};

void syslog_sink(const char *line) { syslog(LOG_INFO, "%s", line); }
std::atomic<PTP2_Debug_sink_fn> debug_sink{syslog_sink};

// The index is the category's bit number, so the order must follow the PTP2_CAT_ bits: entry 13
// belongs to 1 << 13, 0x02000.
const char *const category_lines[20] = {
    "  PTP2_CAT_ENV            (0x00001)", "  PTP2_CAT_PORT           (0x00002)",
    "  PTP2_CAT_BMC            (0x00004)", "  PTP2_CAT_FSM            (0x00008)",
    "  PTP2_CAT_FRM_ANALYSER   (0x00010)", "  PTP2_CAT_GENERAL        (0x00020)",
    "  PTP2_CAT_TIMER          (0x00040)", "  PTP2_CAT_HEADER         (0x00080)",
    "  PTP2_CAT_PTP_MSG        (0x00100)", "  PTP2_CAT_MANAGEMENT     (0x00200)",
    "  PTP2_CAT_MULTICAST      (0x00400)", "  PTP2_CAT_PORT_ITF       (0x00800)",
    "  PTP2_CAT_TIMESTAMP_ITF  (0x01000)", "  PTP2_CAT_CURRENT_DS     (0x02000)",
    "  PTP2_CAT_CLOCK_ITF      (0x04000)", "  PTP2_CAT_LOOPCONTROL    (0x08000)",
    "  PTP2_CAT_PORT_DS        (0x10000)", "  PTP2_CAT_UNICAST        (0x20000)",
    "  PTP2_CAT_FILTER         (0x40000)", "  PTP2_CAT_EXT            (0x80000)",
};

} // namespace

int PTP2_Debug_isEnabled(u32 id)
{
    u32 level = id & PTP2_DBG_LEVEL_MASK;
    if (level == PTP2_DBG_ERROR)
        return 1;
    // Loaded once so that the level and category tests see the same mask. The initial mask has no
    // category bits, so only ERROR lines pass.
    u32 mask = debug_mask.load(std::memory_order_relaxed);
    if (level < (mask & PTP2_DBG_LEVEL_MASK))
        return 0;
    return (id & mask & PTP2_DBG_CATEGORY_MASK) != 0;
}

void PTP2_Debug_setCategory(u32 id) { current_category.store(id, std::memory_order_relaxed); }
void PTP2_Debug_resetCategory() { current_category.store(0, std::memory_order_relaxed); }
u32 PTP2_Debug_getCategory() { return current_category.load(std::memory_order_relaxed); }

int PTP2_Debug_printf(const char *format, ...)
{
    char line[PTP2_DEBUG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return n;
    return PTP2_Debug_syslog(line);
}

int PTP2_Debug_syslog(const char *line)
{
    debug_sink.load()(line);
    return 0;
}

void PTP2_Debug_setMask(u32 mask) { debug_mask.store(mask, std::memory_order_relaxed); }
void PTP2_Debug_toggleMask(u32 bits) { debug_mask.fetch_xor(bits, std::memory_order_relaxed); }
u32 PTP2_Debug_getMask() { return debug_mask.load(std::memory_order_relaxed); }

// Sends its lines without consulting the mask, so the new mode is shown even when it turns
// everything off.
void print_debug_mode(u32 mode)
{
    u32 level = mode & PTP2_DBG_LEVEL_MASK;
    const char *name = level < PTP2_DBG_WARNING ? "INFO" : level == PTP2_DBG_WARNING ? "WARNING" : "ERROR";
    char line[PTP2_DEBUG_LINE_SIZE];
    snprintf(line, sizeof line, "Set Debug Mode: with Level %s: 0x%X", name, mode);
    PTP2_Debug_syslog(line);
    for (unsigned bit = 0; bit < 20; ++bit)
        if (mode & (1u << bit))
            PTP2_Debug_syslog(category_lines[bit]);
}

void set_debug_level(i32 level, i32 source)
{
    debug_mode_word.store(0, std::memory_order_relaxed);
    char line[PTP2_DEBUG_LINE_SIZE];
    snprintf(line, sizeof line, "Setting debug level to %i, source: %i", level, source);
    PTP2_Debug_syslog(line);
    u32 m;
    switch (level) {
    case 0:
        m = 0;
        break;
    case 2:
        // INFO level with FILTER, CLOCK_ITF, PTP_MSG and GENERAL: 0x40000 + 0x04000 + 0x00100 +
        // 0x00020. The default case lacks PTP_MSG.
        m = 0x40044120u;
        break;
    case 3:
        m = 0x400FE124u;
        break;
    default:
        m = 0x40044020u;
        break;
    }
    debug_mode_word.store(m, std::memory_order_relaxed);
    print_debug_mode(m);
    // The level replaces the whole mask: bits toggled by hand since the last
    // level (console 'v') must not survive into the new one.
    PTP2_Debug_setMask(m);
}

void PTP2_Debug_toggleMode(u32 bits)
{
    // fetch_xor returns the old word, so the XOR is repeated to get the new one: 0x40044020 with
    // bits 0x100 gives 0x40044120.
    u32 mode = debug_mode_word.fetch_xor(bits, std::memory_order_relaxed) ^ bits;
    print_debug_mode(mode);
    PTP2_Debug_toggleMask(bits);
}

u32 PTP2_Debug_getModeWord() { return debug_mode_word.load(std::memory_order_relaxed); }

// Returns the previous sink so a caller can put it back; null selects syslog, so the stored
// pointer is not null.
PTP2_Debug_sink_fn PTP2_Debug_setSink(PTP2_Debug_sink_fn sink)
{
    return debug_sink.exchange(sink ? sink : syslog_sink);
}
