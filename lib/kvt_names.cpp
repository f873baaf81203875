/*
 * Turns PTP numbers into fixed texts, formats a signed timestamp and derives a leap second
 * indicator from a flags word. Dense numberings index a table through one helper that checks the
 * range, while the sparse time source codes use a switch. The looked-up texts have static storage,
 * so callers may keep the pointers and must not free them.
 */
#include "kvt_names.h"

#include <cstdlib>

#include "kvt_conv.h"

namespace {

// N comes from the table itself, so the accepted range follows its length. With ten port states, 9
// gives "SLAVE" while 10 and -1 give the fallback.
template <size_t N>
const char *pick(const char *const (&names)[N], int value, const char *other)
{
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : other;
}

constexpr u32 flag_leap_announced = 0x08;
constexpr u32 flag_leap_negative = 0x10;

} // namespace

const char *kvt_port_state_name(int state)
{
    // The position is the value: inserting or reordering a name shifts the meaning of those after
    // it.
    static const char *const names[] = {"UNINITIALIZED", "INITIALIZING", "FAULTY",  "DISABLED",
                                        "LISTENING",     "PRE_MASTER",   "MASTER",  "PASSIVE",
                                        "UNCALIBRATED",  "SLAVE"};
    return pick(names, state, "N/A");
}

const char *kvt_net_protocol_name(int protocol)
{
    static const char *const names[] = {"Reserved",  "UDP/IPv4 (L3)", "UDP/IPv6 (L3)", "IEEE 802.3 (L2)",
                                        "DeviceNet", "ControlNet",    "PROFINET"};
    return pick(names, protocol, "** invalid **");
}

const char *kvt_delay_mech_name(int mechanism)
{
    static const char *const names[] = {"E2E", "P2P"};
    return pick(names, mechanism, "** invalid **");
}

const char *kvt_ptp_role_name(int role)
{
    static const char *const names[] = {"Multicast Slave", "Unicast Slave", "Multicast Master",
                                        "Unicast Master",  "Multicast (Auto)", "UC+MC Master",
                                        "NTP Server",      "NTP Client",       "Time Monitor",
                                        "V1 Master",       "V1 Slave"};
    return pick(names, role, "** invalid **");
}

const char *kvt_time_source_name(int code)
{
    switch (code) {
    case 0x10: return "Atomic Clock";
    case 0x20: return "GPS";
    case 0x30: return "Terrestrial Radio";
    case 0x40: return "PTP2";
    case 0x50: return "NTP";
    case 0x60: return "Hand Set";
    case 0x90: return "Other";
    case 0xA0: return "Internal Oscillator";
    default: return "not defined";
    }
}

int kvt_signed_ts_to_str(char *dst, size_t size, const NANO_TIME *value)
{
    // Widened before negating: the magnitude of INT32_MIN does not fit an i32.
    const i64 secs = value->secs;
    const i64 nanos = value->nano_secs;
    // The sign is chosen once for both parts, so 0 seconds and -5 nanoseconds give "-0.000000005";
    // printing the seconds with their own sign would lose the minus.
    const char sign = secs >= 0 && nanos >= 0 ? '+' : '-';
    kvt_text_buf out(dst, size);
    out.addf("%c%li.%09li", sign, static_cast<long>(llabs(secs)), static_cast<long>(llabs(nanos)));
    return out.result();
}

int kvt_leap_indicator(u32 ptp_state_flags)
{
    // Tested first, so a deletion wins when both bits are set: 0x18 gives -1.
    if (ptp_state_flags & flag_leap_negative)
        return -1;
    if (ptp_state_flags & flag_leap_announced)
        return 1;
    return 0;
}
