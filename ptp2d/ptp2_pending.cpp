// Entries of the parts that the engine calls and that are not built yet.
//
// Each entry does nothing but say so, once, in one debug line. The part that
// builds an entry deletes it here when it lands (the linker reports the
// duplicate otherwise); this file goes when it is empty.
#include "ptp2_datasets.h"
#include "ptp2_debug.h"
#include "ptp2_env_parts.h"

#include <cstring>

namespace {

// One line per entry, the first time it is called.
#define PENDING(name)                                                                                                \
    do {                                                                                                             \
        static bool said = false;                                                                                    \
        if (!said) {                                                                                                 \
            said = true;                                                                                             \
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: %s is not built yet\n", name);                    \
        }                                                                                                            \
    } while (0)

} // namespace

// Console.
void PTP2_Console_T_execute(PTP2_Environment_T *, const char *, u32) { PENDING("PTP2_Console_T_execute"); }

// Clock interface values the spine publishes.
#include "ptp2_spine_parts.h"

// HQ filter: off until it lands.
void PTP2_HQFilter_T_getStatus(PTP2_HQFilter_Status_T *status)
{
    std::memset(status, 0, sizeof *status);
    std::memcpy(status->state_text, "init", 5);
}
void PTP2_HQFilter_T_configure(u8, i32, u8) { PENDING("PTP2_HQFilter_T_configure"); }
void PTP2_HQFilter_T_setLimits(double, double) { PENDING("PTP2_HQFilter_T_setLimits"); }
void PTP2_HQFilter_T_setOcxoWarmedUp() { PENDING("PTP2_HQFilter_T_setOcxoWarmedUp"); }
