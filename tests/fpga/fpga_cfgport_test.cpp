// The FPGA configuration port against configurations of our own format,
// shifted in over the GPIO model as the loader does it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fpga_cfgport.h"
#include "fpga_config.h"
#include "fpga_model.h"
#include "pxa_model.h"
#include "tsu_clock.h"

// Shifts generated configurations into a modelled FPGA through GPIO register writes and checks
// which ones are accepted. A load runs setup(), pulse() and shift() in that order; the port
// follows the pins, judges the octets and programs the FPGA model. The outcome is read back from
// the status and done pins, the port's state and the FPGA's bus.
const char *const kvt_program_name = "kvt_test";

using namespace kvt::board;
using kvt::fpga::ConfigInfo;

namespace {

// GPIO register offsets for pins 0 to 31; bank_off() adds 4 for each further 32 pins. Pin 40, for
// example, is bit 8 of the set register at 0x18 + 4 = 0x1C.
constexpr u32 kSet = 0x18, kClr = 0x24, kDir = 0x0C;

// The member order matters: fpga is built on clock, and port on gpio and fpga, so each must be
// declared after what it refers to.
struct Rig {
    TsuClock clock;
    FpgaModel fpga{clock};
    PxaGpio gpio;
    FpgaConfigPort port{gpio, fpga};

    u32 bank_off(int g) { return static_cast<u32>(g / 32) * 4; }
    // A 1 written to the set or clear register affects that pin alone, so no read is needed first,
    // unlike the direction register in setup().
    void out(int g, bool level) { gpio.bus_write((level ? kSet : kClr) + bank_off(g), 1u << (g % 32), 32); }
    void setup()
    {
        // The level is set before the pin becomes an output, so that no line starts out low; a low
        // kProgram could pass for the start of a pulse.
        for (int g : {FpgaConfigPort::kData, FpgaConfigPort::kProgram, FpgaConfigPort::kClock}) {
            out(g, true);
            u32 d = gpio.bus_read(kDir + bank_off(g), 32);
            gpio.bus_write(kDir + bank_off(g), d | 1u << (g % 32), 32);
        }
    }
    // Begins a new load: any earlier configuration is dropped, and status rises unless the fault
    // is set. Needed before each shift().
    void pulse()
    {
        out(FpgaConfigPort::kProgram, false);
        out(FpgaConfigPort::kProgram, true);
    }
    bool status() { return gpio.level(FpgaConfigPort::kStatus); }
    bool done() { return gpio.level(FpgaConfigPort::kDone); }
    // Shifts octets LSB first; stops (returning the octets sent) when status drops.
    size_t shift(const std::vector<u8> &d)
    {
        for (size_t i = 0; i < d.size(); i++) {
            for (int b = 0; b < 8; b++) {
                // The data bit changes while the clock is low, so it is stable when the rising
                // edge takes it in.
                out(FpgaConfigPort::kClock, false);
                out(FpgaConfigPort::kData, (d[i] >> b) & 1);
                out(FpgaConfigPort::kClock, true);
            }
            // Status is looked at after every second octet, so a drop is reported as an even
            // count: a fault in octet 0 returns 2.
            if (i % 2 == 1 && !status())
                return i + 1;
        }
        return d.size();
    }
};

} // namespace

TEST(FpgaConfig, CrcIsIeee8023)
{
    const char *s = "123456789";
    auto crc = kvt::fpga::crc32_final(
        kvt::fpga::crc32_update(kvt::fpga::crc32_init(), reinterpret_cast<const u8 *>(s), std::strlen(s)));
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(FpgaConfig, LayoutAndHeader)
{
    // Four different values, so that fields swapped between writing and parsing would show.
    ConfigInfo in;
    in.version = 0x2F;
    in.intf_version = 0x11;
    in.features = 0x00F0;
    in.clk_res = 10;
    auto d = kvt::fpga::make_config(in);
    ASSERT_EQ(d.size(), 249908u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 10), "KVTSIM-TSU");
    EXPECT_EQ(d[12], 0x88);
    EXPECT_EQ(d[13], 0x15);
    ConfigInfo out;
    ASSERT_TRUE(kvt::fpga::parse_header(d.data(), d.size(), &out));
    EXPECT_EQ(out.version, 0x2F);
    EXPECT_EQ(out.intf_version, 0x11);
    EXPECT_EQ(out.features, 0x00F0);
    EXPECT_EQ(out.clk_res, 10);
    EXPECT_FALSE(kvt::fpga::parse_header(d.data(), 19, &out));
    // Turns the 'S' of the magic into 's': the match is exact, including case.
    d[3] ^= 0x20;
    EXPECT_FALSE(kvt::fpga::parse_header(d.data(), d.size(), &out));
}

TEST(FpgaConfigPort, GoodConfigurationProgramsTheModel)
{
    Rig r;
    r.setup();
    // Low before the first pulse, so the high level checked later is the pulse's doing.
    EXPECT_FALSE(r.status());
    ConfigInfo in;
    in.version = 0x2F;
    in.clk_res = 10;
    r.pulse();
    ASSERT_TRUE(r.status());
    EXPECT_EQ(r.shift(kvt::fpga::make_config(in)), 249908u);
    EXPECT_TRUE(r.done());
    ASSERT_TRUE(r.fpga.programmed());
    EXPECT_EQ(r.fpga.config().version, 0x2F);
    EXPECT_EQ(r.fpga.config().clk_res, 10);
    // The version 0x2F appears in the low octet; the same read gives 0xFFFF once a new pulse has
    // cleared the FPGA.
    EXPECT_EQ(r.fpga.bus_read(0x06, 16), 0x102Fu);
    // Octet 'K' (0x4B) first: its bits leave least significant first.
    auto st = r.port.state();
    std::vector<int> k(st.first_bits.begin(), st.first_bits.begin() + 8);
    EXPECT_EQ(k, (std::vector<int>{1, 1, 0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(st.result, "done");

    // A new pulse clears the FPGA until the next configuration is in.
    r.pulse();
    EXPECT_FALSE(r.fpga.programmed());
    EXPECT_FALSE(r.done());
    EXPECT_EQ(r.fpga.bus_read(0x06, 16), 0xFFFFu);
}

TEST(FpgaConfigPort, FaultsOfTheData)
{
    // Header faults drop status during the load, the format fault only once 20 octets are in. A
    // checksum fault leaves status high to the end, and only the missing done tells of it.
    struct Case {
        const char *name;
        size_t flip;     // octet whose lowest bit is flipped
        bool msb_first;  // the octets sent in the wrong bit order
        const char *result;
        bool status_after;
        size_t sent; // octets taken before status dropped (0: all)
    } cases[] = {
        {"magic", 0, false, "bad-magic", false, 2},
        {"format", 10, false, "bad-format", false, 20},
        {"crc", FPGA_CFG_CRC_OFFSET, false, "bad-crc", true, 0},
        {"filler", 1000, false, "bad-crc", true, 0},
        {"bit order", SIZE_MAX, true, "bad-magic", false, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.setup();
        auto d = kvt::fpga::make_config({});
        if (c.flip != SIZE_MAX)
            d[c.flip] ^= 1;
        if (c.msb_first)
            for (auto &v : d) {
                u8 m = 0;
                // Bit b moves to 7 - b: 0x4B becomes 0xD2, so the very first octet already breaks
                // the magic.
                for (int b = 0; b < 8; b++)
                    m = static_cast<u8>(m | ((v >> b) & 1) << (7 - b));
                v = m;
            }
        r.pulse();
        size_t sent = r.shift(d);
        EXPECT_EQ(sent, c.sent ? c.sent : d.size());
        EXPECT_EQ(r.status(), c.status_after);
        EXPECT_FALSE(r.done());
        EXPECT_FALSE(r.fpga.programmed());
        EXPECT_EQ(r.port.state().result, c.result);
    }
}

TEST(FpgaConfigPort, StatusThatNeverRises)
{
    Rig r;
    r.setup();
    r.port.fault_status_never_rises(true);
    r.pulse();
    EXPECT_FALSE(r.status());
    r.port.fault_status_never_rises(false);
    r.pulse();
    EXPECT_TRUE(r.status());
    // The pulse that status did not answer is counted too.
    EXPECT_EQ(r.port.state().pulses, 2);
}
