/*
 * Tests which debug lines pass, how they are printed and how the numbered levels set the mask. A
 * mask holds a level in its top bits and categories below, and it is compared with the same parts
 * of a line's id. The mask is global, so each test holds a DebugCapture, which collects the output
 * and restores the mask at the end.
 */
#include "kvt_log.h"
#include "debug_capture.h"
#include "ptp2_debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

struct FilterCase {
    u32 mask;
    u32 id;
    int enabled;
};

// A line passes when its level is at least the mask's and it shares a category bit; ERROR lines
// need no shared category. So WARNING with FILTER fails an INFO mask that has only GENERAL,
// although its level is high enough.
TEST(Debug, FilterByLevelAndCategory)
{
    const FilterCase cases[] = {
        // INFO with GENERAL only
        {PTP2_DBG_INFO | PTP2_CAT_GENERAL, PTP2_DBG_INFO | PTP2_CAT_GENERAL, 1},
        {PTP2_DBG_INFO | PTP2_CAT_GENERAL, PTP2_DBG_INFO | PTP2_CAT_FILTER, 0},
        {PTP2_DBG_INFO | PTP2_CAT_GENERAL, PTP2_DBG_WARNING | PTP2_CAT_FILTER, 0},
        {PTP2_DBG_INFO | PTP2_CAT_GENERAL, PTP2_DBG_ERROR | PTP2_CAT_FILTER, 1},
        {PTP2_DBG_INFO | PTP2_CAT_GENERAL, PTP2_DBG_WARNING | PTP2_CAT_GENERAL, 1},
        // WARNING with GENERAL only: the level is compared, not masked
        {PTP2_DBG_WARNING | PTP2_CAT_GENERAL, PTP2_DBG_INFO | PTP2_CAT_GENERAL, 0},
        {PTP2_DBG_WARNING | PTP2_CAT_GENERAL, PTP2_DBG_WARNING | PTP2_CAT_GENERAL, 1},
        // level 0 mask: everything that shares a category passes, ERROR always
        {0, PTP2_DBG_INFO | PTP2_CAT_ENV, 0},
        {0, PTP2_DBG_ERROR | PTP2_CAT_ENV, 1},
        {PTP2_CAT_ENV, PTP2_DBG_INFO | PTP2_CAT_ENV, 1},
        // a line of several categories needs only one of them
        {PTP2_DBG_INFO | PTP2_CAT_EXT, PTP2_DBG_INFO | PTP2_CAT_GENERAL | PTP2_CAT_EXT, 1},
        // an ERROR mask lets only ERROR lines through
        {PTP2_DBG_ERROR | 0xFFFFF, PTP2_DBG_WARNING | PTP2_CAT_GENERAL, 0},
    };
    DebugCapture capture;
    for (const auto &c : cases) {
        PTP2_Debug_setMask(c.mask);
        EXPECT_EQ(PTP2_Debug_isEnabled(c.id), c.enabled) << std::hex << "mask " << c.mask << " id " << c.id;
    }
}

TEST(Debug, MacroFormatsOnlyEnabledLines)
{
    DebugCapture capture;
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_GENERAL);
    int formatted = 0;
    // The counter rises only if the macro evaluates its arguments, so a total of 1 shows that the
    // filtered line never ran this call.
    auto arg = [&formatted] { return ++formatted; };
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_FILTER, "FILTER: %d\n", arg());
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: %d\n", arg());
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(PTP2_Debug_getCategory(), PTP2_DBG_INFO | PTP2_CAT_GENERAL);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"GENERAL: 1\n"});
}

TEST(Debug, LongLineIsCutTo259Characters)
{
    DebugCapture capture;
    std::string text(300, 'x');
    PTP2_Debug_printf("%s", text.c_str());
    auto lines = capture.take();
    ASSERT_EQ(lines.size(), 1u);
    // No newline or mark replaces the 41 characters that are dropped.
    EXPECT_EQ(lines[0], std::string(259, 'x'));
}

// Level 7 gives the same mask as level 1. Running level 1 right after 3 would show bits left over
// from the larger mask.
TEST(Debug, DebugLevelsSetTheirMasks)
{
    const struct {
        int level;
        u32 mask;
    } cases[] = {{0, 0}, {2, 0x40044120u}, {3, 0x400FE124u}, {1, 0x40044020u}, {7, 0x40044020u}};
    DebugCapture capture;
    for (const auto &c : cases) {
        set_debug_level(c.level, 1);
        EXPECT_EQ(PTP2_Debug_getMask(), c.mask) << c.level;
        EXPECT_EQ(PTP2_Debug_getModeWord(), c.mask) << c.level;
    }
}

// 0x40044120 splits into the INFO level bit and 0x20, 0x100, 0x4000 and 0x40000, printed from the
// lowest bit up. These lines carry no newline, unlike those of the macro test.
TEST(Debug, LevelTwoPrintsItsCategories)
{
    DebugCapture capture;
    set_debug_level(2, 0);
    std::vector<std::string> expected = {
        "Setting debug level to 2, source: 0",
        "Set Debug Mode: with Level INFO: 0x40044120",
        "  PTP2_CAT_GENERAL        (0x00020)",
        "  PTP2_CAT_PTP_MSG        (0x00100)",
        "  PTP2_CAT_CLOCK_ITF      (0x04000)",
        "  PTP2_CAT_FILTER         (0x40000)",
    };
    EXPECT_EQ(capture.take(), expected);
}

// A word without level bits is named INFO, and one without category bits prints only its heading.
TEST(Debug, ModeLevelNames)
{
    DebugCapture capture;
    print_debug_mode(0x80000001u);
    print_debug_mode(0xE0080000u);
    print_debug_mode(0);
    std::vector<std::string> expected = {
        "Set Debug Mode: with Level WARNING: 0x80000001", "  PTP2_CAT_ENV            (0x00001)",
        "Set Debug Mode: with Level ERROR: 0xE0080000",   "  PTP2_CAT_EXT            (0x80000)",
        "Set Debug Mode: with Level INFO: 0x0",
    };
    EXPECT_EQ(capture.take(), expected);
}

TEST(Debug, ModeCommandTogglesAndLevelReplacesEverything)
{
    DebugCapture capture;
    set_debug_level(2, 0);
    PTP2_Debug_toggleMode(PTP2_CAT_TIMER);
    EXPECT_EQ(PTP2_Debug_getMask(), 0x40044160u);
    EXPECT_EQ(PTP2_Debug_getModeWord(), 0x40044160u);
    PTP2_Debug_toggleMode(PTP2_CAT_TIMER);
    EXPECT_EQ(PTP2_Debug_getMask(), 0x40044120u);

    // A hand toggle (console) outside the mode word, then level 0: only ERROR
    // lines may pass afterwards, GENERAL must not come back.
    PTP2_Debug_toggleMask(PTP2_CAT_GENERAL);
    // The console toggle leaves the mask at 0x40044100 while the mode word stays at 0x40044120.
    // Clearing by an exclusive-or of the two would set 0x20, GENERAL, again, so the level has to
    // replace the mask.
    set_debug_level(0, 1);
    EXPECT_EQ(PTP2_Debug_getMask(), 0u);
    EXPECT_FALSE(PTP2_Debug_isEnabled(PTP2_DBG_INFO | PTP2_CAT_GENERAL));
    EXPECT_TRUE(PTP2_Debug_isEnabled(PTP2_DBG_ERROR | PTP2_CAT_GENERAL));

    set_debug_level(3, 1);
    EXPECT_EQ(PTP2_Debug_getMask(), 0x400FE124u);
}

} // namespace
