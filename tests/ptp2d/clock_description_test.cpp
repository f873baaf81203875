// The clock description management reads and sets, and the time-properties
// codecs of the management messages.
#include "clock_fake_tsu.h"
#include "ptp2_clockitf.h"
#include "ptp2_datasets.h"
#include "ptp2_message.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

// The tests below build wire images by hand and feed them to the clock interface, so the octet
// offsets noted at the builder matter to several of them.
const char *const kvt_program_name = "kvt_test";

namespace {

// Takes the length from the struct, so the text needs no terminator. The pointer must not be null.
std::string text(const PTP2_String_T *s) { return std::string(s->text_, s->length_); }

// Appends one length octet and then the characters. The length is cast to u8, so a text must stay
// within 255 characters.
void addText(std::vector<u8> &v, const std::string &t)
{
    v.push_back((u8)t.size());
    v.insert(v.end(), t.begin(), t.end());
}

// A CLOCK_DESCRIPTION dataField behind 10 octets of something else.
std::vector<u8> description()
{
    // The ten filler octets put the dataField at offset 10, the value the tests pass to
    // setClockDescription. The whole vector is 79 octets long.
    std::vector<u8> v(10, 0xEE);
    v.insert(v.end(), {0x80, 0x00});           // clockType
    addText(v, "IEEE 802.3");                  // physicalLayerProtocol
    // Both addresses carry a two-octet length before their octets: 6 here, and 4 after the
    // two-octet protocol number on the next line.
    v.insert(v.end(), {0x00, 0x06, 1, 2, 3, 4, 5, 6}); // physicalAddress
    v.insert(v.end(), {0x00, 0x01, 0x00, 0x04, 192, 168, 77, 10});
    v.insert(v.end(), {0x11, 0x22, 0x33, 0x00}); // manufacturerIdentity, reserved
    addText(v, "maker;model;1");
    addText(v, "hw;fw;sw");
    addText(v, "rack 4");
    // The profileIdentity comes last and differs from the initial one in its fifth octet, 2
    // instead of 1.
    v.insert(v.end(), {0x00, 0x1B, 0x19, 0x00, 0x02, 0x00});
    return v;
}

// Copies the bytes into a frame buffer and attaches it to a message of type 0xD, management. The
// message is returned by value with the buffer pointer inside, so the caller ends with one
// PTP2_Message_T_free on its copy.
PTP2_Message messageOf(const std::vector<u8> &bytes)
{
    u8 *buffer = PTP2_FrameBuffer_create((u32)bytes.size());
    std::memcpy(buffer, bytes.data(), bytes.size());
    PTP2_Message m;
    PTP2_Message_T_init(&m);
    PTP2_Message_T_set(&m, buffer, (u32)bytes.size(), 0xD, PTP2_UDP_IPV4, 0);
    return m;
}

class ClockDescription : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleaning up before initialising discards texts that an earlier test stored, so each test
        // starts from the initial values.
        PTP2_ClockItf_T_cleanupDescription();
        PTP2_ClockItf_T_initDescription();
    }
    void TearDown() override { PTP2_ClockItf_T_cleanupDescription(); }
};

TEST_F(ClockDescription, InitialValues)
{
    const PTP2_String_T *s = nullptr;
    PTP2_ClockItf_T_getPhysicalLayerProtocol(&s);
    EXPECT_EQ(text(s), "IEEE 802.3");
    PTP2_ClockItf_T_getUserDescription(&s);
    EXPECT_EQ(text(s), ";");
    PTP2_ClockItf_T_getRevisionData(&s);
    EXPECT_EQ(text(s), ";;");
    PTP2_ClockItf_T_getProductDescription(&s);
    // Only the separators are checked, so the test holds whatever text the fields contain.
    EXPECT_EQ(std::count(s->text_, s->text_ + s->length_, ';'), 2) << "three fields";
    u8 profile[6];
    PTP2_ClockItf_T_getProfileIdentity(1, profile);
    EXPECT_EQ(std::vector<u8>(profile, profile + 6), (std::vector<u8>{0x00, 0x1B, 0x19, 0x00, 0x01, 0x00}));
}

TEST_F(ClockDescription, ParsedAndStored)
{
    PTP2_Message m = messageOf(description());
    EXPECT_EQ(PTP2_ClockItf_T_setClockDescription(&m, 10), 1);
    const PTP2_String_T *s = nullptr;
    PTP2_ClockItf_T_getProductDescription(&s);
    EXPECT_EQ(text(s), "maker;model;1");
    PTP2_ClockItf_T_getRevisionData(&s);
    EXPECT_EQ(text(s), "hw;fw;sw");
    PTP2_ClockItf_T_getUserDescription(&s);
    EXPECT_EQ(text(s), "rack 4");
    const u8 *oui = nullptr;
    PTP2_ClockItf_T_getManufacturerIdentity(&oui);
    EXPECT_EQ(std::vector<u8>(oui, oui + 3), (std::vector<u8>{0x11, 0x22, 0x33}));
    PTP2_Message_T_free(&m);
}

// The cuts run from length 10, an empty dataField, to 78, one octet short. From length 73 on, the
// user description "rack 4" is complete and only the profileIdentity is cut, so a parser that
// stored texts as it went would fail the check for ";".
TEST_F(ClockDescription, EveryTruncationIsRefusedWhole)
{
    const std::vector<u8> whole = description();
    // Cut anywhere inside the dataField, down to one octet short of the end
    // of its profileIdentity: nothing is taken.
    for (size_t length = 10; length < whole.size(); ++length) {
        PTP2_Message m = messageOf(std::vector<u8>(whole.begin(), whole.begin() + (long)length));
        EXPECT_EQ(PTP2_ClockItf_T_setClockDescription(&m, 10), 0) << length;
        PTP2_Message_T_free(&m);
        const PTP2_String_T *s = nullptr;
        PTP2_ClockItf_T_getUserDescription(&s);
        ASSERT_EQ(text(s), ";") << length;
    }
    // A text whose length octet points past the buffer.
    std::vector<u8> lying = whole;
    // Octet 12 is the length of physicalLayerProtocol, after 10 filler octets and 2 of clockType.
    // It now claims 255 characters where only 66 octets follow.
    lying[12] = 0xFF;
    PTP2_Message m = messageOf(lying);
    EXPECT_EQ(PTP2_ClockItf_T_setClockDescription(&m, 10), 0);
    PTP2_Message_T_free(&m);
}

TEST(TimePropertiesCodecs, WireFlags)
{
    PTP2_TimeProperties_T rec{};
    const u8 in[4] = {0x00, 0x25, 0x05, 0x20}; // 37, leap61 and valid
    PTP2_ClockItf_T_setTimePropertiesFromWire(&rec, in);
    EXPECT_EQ(rec.currentUtcOffset, 37);
    EXPECT_EQ(rec.leap61, 1);
    EXPECT_EQ(rec.leap59, 0);
    EXPECT_EQ(rec.currentUtcOffsetValid, 1);
    rec.ptpTimescale = 1;
    rec.timeTraceable = 0;
    rec.frequencyTraceable = 1;
    rec.timeSource = 0xA0;
    // Octet 2 starts with its two top bits set and they must survive the packing, while the 0xAA
    // octets must be overwritten. The flags add up to 0xED; timeTraceable is 0, so 0x10 stays
    // clear.
    u8 out[4] = {0xAA, 0xAA, 0xC0, 0xAA};
    PTP2_ClockItf_T_packTimeProperties(out, &rec);
    EXPECT_EQ(std::vector<u8>(out, out + 4), (std::vector<u8>{0x00, 0x25, 0xC0 | 0x01 | 0x04 | 0x08 | 0x20, 0xA0}));
    // The five upper bits of octet 2 belong to other flags and must stay. With leap61 and the
    // valid bit added, 0xF8 becomes 0xFD, and the offset -1 is written as 0xFFFF.
    u8 utc[4] = {0, 0, 0xF8, 0x77};
    rec.currentUtcOffset = -1;
    PTP2_ClockItf_T_packUtcProperties(utc, &rec);
    EXPECT_EQ(std::vector<u8>(utc, utc + 4), (std::vector<u8>{0xFF, 0xFF, 0xF8 | 0x05, 0x77})) << "octet 3 untouched";
}

} // namespace
