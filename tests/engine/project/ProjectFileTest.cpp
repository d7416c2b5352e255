// The project file's checks on their own: what may be registered, and the
// cutting of a payload into the download's images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProjectFile.h"

namespace {

using namespace project_layout;

void Put32(TProjectHeader& h, int offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) h.Bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

TProjectHeader Header(uint16_t version, const std::string& name) {
    TProjectHeader h;
    h.Bytes[TProjectHeader::kVersionOffset] = static_cast<uint8_t>(version);
    h.Bytes[TProjectHeader::kVersionOffset + 1] = static_cast<uint8_t>(version >> 8);
    h.Bytes[TProjectHeader::kNameLengthOffset] = static_cast<uint8_t>(name.size());
    std::memcpy(&h.Bytes[TProjectHeader::kNameOffset], name.data(),
                name.size() < TProjectHeader::kMaxNameLength ? name.size() : TProjectHeader::kMaxNameLength);
    return h;
}

struct RegistrationCase {
    const char* name;
    uint16_t version;
    std::string held;  // the name in the header
    std::string file;  // the file's name without its extension
    const char* fault;  // nullptr: may be registered
};

class Registration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(Registration, TakesOnlyTheStoresVersionAndTheFilesName) {
    const RegistrationCase& c = GetParam();
    const char* fault = project_file::RegistrationFault(Header(c.version, c.held), c.file);
    if (c.fault == nullptr) {
        EXPECT_EQ(fault, nullptr) << fault;
    } else {
        ASSERT_NE(fault, nullptr);
        EXPECT_STREQ(fault, c.fault);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Registration,
    ::testing::Values(
        RegistrationCase{"Fits", kRegisteredVersion, "BLINKY", "BLINKY", nullptr},
        RegistrationCase{"CaseIgnored", kRegisteredVersion, "Blinky", "bLINKY", nullptr},
        RegistrationCase{"LongFileNameBy14", kRegisteredVersion, "ABCDEFGHIJKLMN", "ABCDEFGHIJKLMNOP", nullptr},
        RegistrationCase{"OtherName", kRegisteredVersion, "PUMP1", "BLINKY", "file corrupted"},
        RegistrationCase{"TooOld", kFirstVersion - 1, "BLINKY", "BLINKY", "old file version"},
        RegistrationCase{"NewerThanTheStoreTakes", kRegisteredVersion + 1, "BLINKY", "BLINKY", "file version error"}),
    [](const ::testing::TestParamInfo<RegistrationCase>& i) { return std::string(i.param.name); });

TEST(Registration, ANameLengthBeyond14IsRefused) {
    TProjectHeader h = Header(kRegisteredVersion, "ABCDEFGHIJKLMN");
    h.Bytes[TProjectHeader::kNameLengthOffset] = 15;
    ASSERT_NE(project_file::RegistrationFault(h, "ABCDEFGHIJKLMN"), nullptr);
}

// A payload with the header's lengths and sizes, the images counting up.
struct Layout {
    int32_t flashLen;
    uint32_t flashSize;
    int32_t eepromLen;
    size_t payloadCut = 0;  // bytes taken off the payload's end
};

std::vector<uint8_t> Payload(const Layout& l, TProjectHeader& h) {
    h = Header(kLastLoadedVersion, "P");
    Put32(h, TProjectHeader::kFlashLengthOffset, static_cast<uint32_t>(l.flashLen));
    Put32(h, TProjectHeader::kFlashSizeOffset, l.flashSize);
    Put32(h, TProjectHeader::kEepromLengthOffset, static_cast<uint32_t>(l.eepromLen));
    const size_t flash = l.flashLen > 0 ? static_cast<size_t>(l.flashLen) : 0;
    const size_t eeprom = l.eepromLen > 0 ? 1 + static_cast<size_t>(l.eepromLen) : 0;
    std::vector<uint8_t> p(kFlashOffset + flash + eeprom, 0);
    for (size_t i = 0; i < flash; ++i) p[kFlashOffset + i] = static_cast<uint8_t>(i);
    for (size_t i = 1; i < eeprom; ++i) p[kFlashOffset + flash + i] = static_cast<uint8_t>(0x80 + i);
    p.resize(p.size() - l.payloadCut);
    return p;
}

TEST(CutImages, FlashPaddedToItsSizeAndEepromBehindIt) {
    TProjectHeader h;
    const std::vector<uint8_t> p = Payload({100, 255, 3}, h);
    project_file::TImages images;
    ASSERT_TRUE(project_file::CutImages(h, p, images));
    EXPECT_EQ(images.FlashLen, 100);
    ASSERT_EQ(images.Flash.size(), 256u);
    EXPECT_EQ(images.Flash[99], 99);
    EXPECT_EQ(images.Flash[100], 0xFF);
    EXPECT_EQ(images.Flash[255], 0xFF);
    EXPECT_EQ(images.EepromLen, 3);
    EXPECT_EQ(images.Eeprom, (std::vector<uint8_t>{0x81, 0x82, 0x83}));

    const std::vector<uint8_t> noEeprom = Payload({16, 15, 0}, h);
    ASSERT_TRUE(project_file::CutImages(h, noEeprom, images));
    EXPECT_TRUE(images.Eeprom.empty());
    EXPECT_EQ(images.Flash.size(), 16u);
}

TEST(CutImages, RefusesWhatTheLayoutHasNoRoomFor) {
    struct Bad {
        const char* name;
        Layout layout;
    };
    for (const Bad& b :
         {Bad{"no Flash", {0, 255, 0}}, Bad{"Flash beyond its size", {257, 255, 0}},
          Bad{"Flash beyond the largest", {kMaxFlashLength + 1, 0x200000, 0}},
          Bad{"size beyond 16 MiB", {16, 0x1000000, 0}}, Bad{"EEPROM beyond 16 bits", {16, 15, 65536}},
          Bad{"payload cut in the EEPROM", {16, 15, 4, 1}}, Bad{"payload cut in the Flash", {16, 15, 0, 1}}}) {
        SCOPED_TRACE(b.name);
        TProjectHeader h;
        const std::vector<uint8_t> p = Payload(b.layout, h);
        project_file::TImages images;
        images.FlashLen = -7;  // left as it was
        EXPECT_FALSE(project_file::CutImages(h, p, images));
        EXPECT_EQ(images.FlashLen, -7);
    }
}

}  // namespace
