// The parameter block per firmware version, the byte sum and the Flash sections.
#include <gtest/gtest.h>

#include <initializer_list>
#include <numeric>

#include "ParameterBlock.h"

using download_detail::BuildParameterBlock;
using download_detail::PlanFlash;
using wire::Sum16;

namespace {

using Bytes = std::vector<uint8_t>;

// Header byte k = k: every byte differs, every flag is set, byte 39 selects the
// second layout of items 12 and 14, and the name length byte is 2.
TProjectHeader DistinctHeader() {
    TProjectHeader h;
    // Since each value equals its offset, the expected blocks below can be written as lists of
    // header offsets. The header has 195 bytes, so no value wraps.
    for (int k = 0; k < TProjectHeader::Size; ++k) h.Bytes[k] = static_cast<uint8_t>(k);
    return h;
}

// Builds an expected block from pieces: numbers are bytes, Hdr{first, n} a run of header offsets.
struct Hdr {
    int first;
    int count;
};
// One entry of an expected block. The constructors are implicit so that a braced list can mix
// single bytes and header runs: {38, Hdr{66, 2}} becomes 38, 66, 67.
struct Piece {
    Bytes b;
    Piece(int v) : b{static_cast<uint8_t>(v)} {}  // NOLINT: a table reads better without casts
    Piece(Hdr r) {
        for (int k = r.first; k < r.first + r.count; ++k) b.push_back(static_cast<uint8_t>(k));
    }
};
Bytes Expect(std::initializer_list<Piece> pieces) {
    Bytes out;
    for (const Piece& p : pieces) out.insert(out.end(), p.b.begin(), p.b.end());
    return out;
}
// What a set flag is sent as: header byte 47 holds 47 here, but goes out as 255.
constexpr int F = 0xFF;

// The length from header byte 2, then header bytes 3 and 4 as the two characters, then zeros up to
// 16 bytes.
const Bytes kName = Expect({2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

// Each case lists the whole block for one version, so a missing or extra byte shows. Derived bytes
// are written as their results: 88 is header byte 44 doubled, and 86 >> 3 is header byte 86
// divided by 8, sent as 10. Header bytes 64, 63 and 62 go out in descending order.
TEST(ParameterBlock, BuiltFormByteForByte) {
    const TProjectHeader h = DistinctHeader();
    struct Case {
        int32_t v;
        Bytes expected;
    };
    const Case cases[] = {
        {510, Expect({38, 39, 52, 53, 54, 55, F, F, F, 64, 63, 62, Hdr{66, 2}, Hdr{70, 4}})},
        {520,
         [] {
             Bytes b = kName;
             Bytes rest = Expect({Hdr{17, 4}, 38, 39, F, F,  50, 51, 52,         53,         54,
                                  55,         F,  F,  F, 64, 63, 62, Hdr{66, 2}, Hdr{70, 4}, Hdr{74, 4}});
             b.insert(b.end(), rest.begin(), rest.end());
             return b;
         }()},
        {560,
         [] {
             Bytes b = kName;
             // Against 520 this adds 88, one flag and byte 56, then three groups of nine bytes,
             // each a byte shifted right by 3 and two runs of four, and last the run from 156: 46
             // + 3 + 27 + 4 = 80.
             Bytes rest = Expect({Hdr{17, 4},  38,         39,          88,          F,           F,       F,
                                  50,          51,         52,          53,          54,          55,      F,
                                  56,          F,          F,           64,          63,          62,      Hdr{66, 2},
                                  Hdr{70, 4},  Hdr{74, 4}, 86 >> 3,     Hdr{82, 4},  Hdr{109, 4}, 95 >> 3, Hdr{91, 4},
                                  Hdr{118, 4}, 140 >> 3,   Hdr{136, 4}, Hdr{145, 4}, Hdr{156, 4}});
             b.insert(b.end(), rest.begin(), rest.end());
             return b;
         }()},
        {590,
         [] {
             Bytes b = kName;
             Bytes rest = Expect({Hdr{17, 4}, 38,          39,          88,          F,       F,          F,
                                  F,          186,         F,           F,           F,       F,          50,
                                  51,         52,          53,          54,          55,      F,          56,
                                  F,          F,           64,          63,          62,      Hdr{66, 2}, Hdr{70, 4},
                                  Hdr{74, 4}, 86 >> 3,     Hdr{82, 4},  Hdr{109, 4}, 95 >> 3, Hdr{91, 4}, Hdr{118, 4},
                                  140 >> 3,   Hdr{136, 4}, Hdr{145, 4}, Hdr{156, 4}, 60});
             b.insert(b.end(), rest.begin(), rest.end());
             return b;
         }()},
        {600,
         [] {
             Bytes b = kName;
             // The group of 104 >> 3 and the runs from 100 and 127 is new against 590, which takes
             // the block from 87 to 96 bytes.
             Bytes rest = Expect(
                 {Hdr{17, 4},  38,          39,          88,         F,           F,           F,          F,
                  186,         F,           F,           F,          F,           50,          51,         52,
                  53,          54,          55,          F,          56,          F,           F,          64,
                  63,          62,          Hdr{66, 2},  Hdr{70, 4}, Hdr{74, 4},  86 >> 3,     Hdr{82, 4}, Hdr{109, 4},
                  95 >> 3,     Hdr{91, 4},  Hdr{118, 4}, 104 >> 3,   Hdr{100, 4}, Hdr{127, 4}, 140 >> 3,   Hdr{136, 4},
                  Hdr{145, 4}, Hdr{156, 4}, 60});
             b.insert(b.end(), rest.begin(), rest.end());
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(BuildParameterBlock(h, c.v), c.expected);
    }
}

// Two headers with unlike content must give the same length, so the length follows from the
// version and not from flags or the name.
TEST(ParameterBlock, LengthPerVersion) {
    TProjectHeader zero;
    const TProjectHeader distinct = DistinctHeader();
    const std::pair<int32_t, size_t> table[] = {
        {510, 18}, {520, 46}, {530, 46}, {540, 46}, {550, 47},  {560, 80},  {570, 80},
        {580, 81}, {590, 87}, {600, 96}, {610, 96}, {620, 195}, {990, 195},
    };
    for (auto [v, len] : table) {
        SCOPED_TRACE(v);
        EXPECT_EQ(BuildParameterBlock(zero, v).size(), len);
        EXPECT_EQ(BuildParameterBlock(distinct, v).size(), len);
    }
}

TEST(ParameterBlock, RawFormFrom620IsTheHeader) {
    const TProjectHeader h = DistinctHeader();
    const Bytes raw(h.Bytes.begin(), h.Bytes.end());
    EXPECT_EQ(BuildParameterBlock(h, 620), raw);
    EXPECT_EQ(BuildParameterBlock(h, 700), raw);
}

// The counterpart to the distinct header: byte 39 at 0 selects the other layout, and cleared flags
// have to come out as 0 rather than 255.
TEST(ParameterBlock, FirstLayoutAndClearFlags) {
    TProjectHeader h = DistinctHeader();
    h.Bytes[39] = 0;
    h.Bytes[53] = 0;
    h.Bytes[58] = 0;  // no Flash: no project value either
    for (int k : {47, 48, 49, 57, 59, 183, 184, 185, 187, 188}) h.Bytes[k] = 0;
    h.Bytes[44] = 200;  // doubled in 8 bits: 144
    const Bytes b = BuildParameterBlock(h, 600);
    const Bytes expected = [] {
        Bytes e = kName;
        // Header bytes 17 to 20 keep their values but are expected as 0, because byte 58 is clear.
        // Bytes 55 and 56 are not cleared above either, yet their places in the block are 0 too.
        Bytes rest = Expect({0,           0,           0,           0,          38,          0,           144,
                             0,           0,           0,           0,          186,         0,           0,
                             0,           0,           50,          51,         52,          0,           54,
                             0,           0,           0,           0,          0,           64,          63,
                             62,          Hdr{66, 2},  Hdr{70, 4},  Hdr{74, 4}, 86 >> 3,     Hdr{82, 4},  Hdr{109, 4},
                             95 >> 3,     Hdr{91, 4},  Hdr{118, 4}, 104 >> 3,   Hdr{100, 4}, Hdr{127, 4}, 140 >> 3,
                             Hdr{136, 4}, Hdr{145, 4}, Hdr{156, 4}, 60});
        e.insert(e.end(), rest.begin(), rest.end());
        return e;
    }();
    EXPECT_EQ(b, expected);
}

// The same value goes through both layouts: with byte 39 set, 0 and 1 go out as 2 and larger
// values stay; with it clear, even 0 stays 0.
TEST(ParameterBlock, Item12RaisedToTwoInTheSecondLayout) {
    // V 510: item 12 is the fourth byte.
    for (auto [in, out] : {std::pair{0, 2}, {1, 2}, {2, 2}, {3, 3}, {250, 250}}) {
        TProjectHeader h;
        h.Bytes[39] = 1;
        h.Bytes[53] = static_cast<uint8_t>(in);
        EXPECT_EQ(BuildParameterBlock(h, 510)[3], out) << in;
        h.Bytes[39] = 0;
        EXPECT_EQ(BuildParameterBlock(h, 510)[3], in) << in;
    }
}

// The item has 16 bytes, the length and 15 places. At length 5, header bytes 3 to 7 are sent and
// the other places are zeros.
TEST(ParameterBlock, NameItem) {
    TProjectHeader h;
    const char* pump = "PUMP1";
    h.Bytes[2] = 5;
    for (int i = 0; i < 5; ++i) h.Bytes[3 + i] = static_cast<uint8_t>(pump[i]);
    h.Bytes[9] = 'X';  // behind the length: not sent
    const Bytes b = BuildParameterBlock(h, 520);
    const Bytes pumpItem = Expect({5, 'P', 'U', 'M', 'P', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), pumpItem);

    // A length above 14 is sent as 14 with the 15 bytes behind it.
    TProjectHeader g = DistinctHeader();
    g.Bytes[2] = 20;
    const Bytes c = BuildParameterBlock(g, 520);
    // Header bytes 3 to 17 are all sent, so the fifteenth place is not zeroed although the length
    // says 14.
    const Bytes clipped = Expect({14, Hdr{3, 15}});
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 16), clipped);
}

// Flash is cut every 1024 bytes and the last section takes what is left: 2500 gives 1024, 1024 and
// 452. An exact multiple leaves no empty section behind it.
TEST(FlashPlan, Sections) {
    struct Case {
        int32_t length;
        std::vector<std::pair<uint32_t, uint16_t>> sections;
    };
    const Case cases[] = {
        {2500, {{0, 1024}, {1024, 1024}, {2048, 452}}},
        {1024, {{0, 1024}}},
        {1025, {{0, 1024}, {1024, 1}}},
        {1, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The filler must not be 0xFF, or the sections would count as erased and Send would be
        // false.
        Bytes image(static_cast<size_t>(c.length), 0x11);
        auto plan = PlanFlash(image.data(), c.length);
        ASSERT_EQ(plan.Sections.size(), c.sections.size());
        for (size_t i = 0; i < c.sections.size(); ++i) {
            EXPECT_EQ(plan.Sections[i].Address, c.sections[i].first);
            EXPECT_EQ(plan.Sections[i].Length, c.sections[i].second);
            EXPECT_TRUE(plan.Sections[i].Send);
        }
        EXPECT_EQ(plan.Total, static_cast<uint16_t>(0x11 * c.length));
    }
}

TEST(FlashPlan, ErasedSectionSkippedButCounted) {
    Bytes image(4096);
    // 7 is odd, so each run of 256 bytes takes every value once, 0xFF among them, and no section
    // is erased by accident.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    std::fill(image.begin() + 1024, image.begin() + 2048, 0xFF);
    image[3000] = 0xFF;  // a 0xFF inside a section does not skip it
    auto plan = PlanFlash(image.data(), 4096);
    ASSERT_EQ(plan.Sections.size(), 4u);
    EXPECT_TRUE(plan.Sections[0].Send);
    EXPECT_FALSE(plan.Sections[1].Send);
    EXPECT_TRUE(plan.Sections[2].Send);
    EXPECT_TRUE(plan.Sections[3].Send);
    // The skipped section still counts with 1024 * 255 = 261120, which is 64512 in 16 bits; a
    // total over the sent sections alone would be off by that much.
    const uint32_t all = std::accumulate(image.begin(), image.end(), 0u);
    EXPECT_EQ(plan.Total, static_cast<uint16_t>(all));

    // One byte not 0xFF anywhere keeps its section.
    Bytes erased(2048, 0xFF);
    // The very last byte of the second section, so the look for a byte other than 0xFF has to
    // reach the section's end.
    erased[2047] = 0xFE;
    plan = PlanFlash(erased.data(), 2048);
    EXPECT_FALSE(plan.Sections[0].Send);
    EXPECT_TRUE(plan.Sections[1].Send);
    EXPECT_EQ(plan.Total, static_cast<uint16_t>(2047 * 255 + 254));
}

TEST(Sum16, WrapsAndIsSentLowFirst) {
    const Bytes a = {0x01, 0x02, 0xFF};
    EXPECT_EQ(Sum16(a.data(), a.size()), 0x0102);
    const Bytes ff(300, 0xFF);
    // 300 * 255 = 76500, and less 65536 that is 10964, or 0x2AD4.
    EXPECT_EQ(Sum16(ff.data(), ff.size()), 0x2AD4);
    EXPECT_EQ(Sum16(ff.data(), 3), 765);
}

}  // namespace
