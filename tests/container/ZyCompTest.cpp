#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "ZyCompU.h"
#include "errorbox/ErrorBox.h"

using namespace testsupport;

namespace {

// Stored low byte first, so a container made with it starts with 43 4C, the letters C and L.
constexpr uint16_t kEngineWord = 0x4C43;

class ZyCompTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCompSignature();
        errorbox::SetErrorBoxHandler([this](const std::string& text) { boxes.push_back(text); });
    }
    void TearDown() override {
        errorbox::SetErrorBoxHandler(nullptr);
        ResetCompSignature();
    }

    // The engine's settings: buffer mode both ways, its signature word, no boxes, no progress.
    void EngineSettings(TZyComp& c) {
        c.SetunComptoBuff(true);
        c.SetCompfromBuff(true);
        c.SetPassWord(kEngineWord);
        // Must follow SetPassWord: the word takes effect when EnablePassWord is set, not when
        // PassWord changes.
        c.SetEnablePassWord(true);
        c.SetDeleteSource(false);
        c.SetCompressionLevel(6);
        c.SetCompressionType(Standard);
        c.SetWindowOnError(false);
        c.SetProgressStep(0);
    }

    // Copies the bytes out, so the result stays comparable after the component is used again.
    static Bytes Unpacked(TZyComp& c) {
        const char* buf = nullptr;
        int32_t len = -1;
        c.GetUnCompBuffer(buf, len);
        return Bytes(buf, buf + len);
    }

    // The second argument of AddToCompBuffer is the index of the last byte, not a count: 3 bytes
    // pass 2, and empty data passes -1. The final true empties the buffer first, so Pack replaces
    // earlier content. A failing ASSERT here leaves only this helper; the calling test goes on.
    void Pack(TZyComp& c, const Bytes& data) {
        ASSERT_TRUE(c.AddToCompBuffer(data.data(), static_cast<int32_t>(data.size()) - 1, true));
    }

    TempDir dir{"container-test"};
    std::vector<std::string> boxes;
};

TEST_F(ZyCompTest, Defaults) {
    TZyComp c;
    EXPECT_FALSE(c.unComptoBuff());
    EXPECT_FALSE(c.CompfromBuff());
    EXPECT_EQ(c.PassWord(), 0);
    EXPECT_FALSE(c.EnablePassWord());
    EXPECT_FALSE(c.DeleteSource());
    EXPECT_EQ(c.FileSource(), "data.dat");
    EXPECT_EQ(c.FileDestination(), "data.Comp");
    EXPECT_EQ(c.CompressionLevel(), 6);
    EXPECT_EQ(c.CompressionType(), Standard);
    EXPECT_TRUE(c.WindowOnError());
    EXPECT_EQ(c.ProgressStep(), 0);
    EXPECT_EQ(c.UnCompLength(), 0);
    EXPECT_EQ(c.CompLength(), 0);
}

TEST_F(ZyCompTest, EngineRoundTripOfTheStoreText) {
    TZyComp c;
    EngineSettings(c);
    std::string text = "project one|/data/one.encr\r\nproject two|/data/two.encr\r\n";
    // The terminating zero of text is not packed. The zero that EXPECT_STREQ relies on further
    // down therefore has to come from the unpacking side.
    ASSERT_TRUE(c.AddToCompBuffer(text.data(), static_cast<int32_t>(text.size()) - 1, true));
    c.SetFileDestination(dir / "projects.store");
    ASSERT_EQ(c.Compress(), 0);
    Bytes file = ReadFile(dir / "projects.store");
    EXPECT_EQ(file[0], 'C');
    EXPECT_EQ(file[1], 'L');

    // A second component reads the file, so nothing can be left over from the buffers of the one
    // that packed it.
    TZyComp reader;
    EngineSettings(reader);
    reader.SetFileSource(dir / "projects.store");
    ASSERT_EQ(reader.UnCompress(), 0);
    const char* buf = nullptr;
    int32_t len = 0;
    reader.GetUnCompBuffer(buf, len);
    EXPECT_EQ(len, static_cast<int32_t>(text.size()));
    EXPECT_STREQ(buf, text.c_str()) << "the data is followed by a zero byte";
    EXPECT_TRUE(Exists(dir / "projects.store"));
    EXPECT_TRUE(boxes.empty());
}

// The engine word is in force here, so the gzip signature 1F 8B does not match and buffer mode
// answers 4. The buffer is filled by a good run first; otherwise an untouched buffer could not be
// told from an emptied one.
TEST_F(ZyCompTest, BufferModeRefusesAPlainGzipFileAndKeepsItsBuffer) {
    TZyComp c;
    EngineSettings(c);
    Pack(c, ToBytes("earlier content"));
    c.SetFileDestination(dir / "earlier.comp");
    ASSERT_EQ(c.Compress(), 0);
    c.SetFileSource(dir / "earlier.comp");
    ASSERT_EQ(c.UnCompress(), 0);

    WriteFile(dir / "p.txt", TextBytes(3000));
    ASSERT_EQ(Shell("gzip '" + dir / "p.txt" + "'"), 0);
    c.SetFileSource(dir / "p.txt.gz");
    // Deleting and boxes are switched on just for the refused call, to show that a refusal neither
    // erases the source nor shows a message.
    c.SetDeleteSource(true);
    c.SetWindowOnError(true);
    EXPECT_EQ(c.UnCompress(), 4);
    EXPECT_EQ(Unpacked(c), ToBytes("earlier content"));
    EXPECT_TRUE(Exists(dir / "p.txt.gz"));
    EXPECT_TRUE(boxes.empty());
}

// The same mismatch that buffer mode answers with 4 counts as success in file mode: the bytes are
// copied through unchanged.
TEST_F(ZyCompTest, FileModeCopiesAFileWithoutTheSignature) {
    Bytes plain = RandomBytes(50000, 9);
    WriteFile(dir / "plain.bin", plain);
    SetCompSignature(kEngineWord);
    TZyComp c;
    c.SetFileSource(dir / "plain.bin");
    c.SetFileDestination(dir / "copy.bin");
    EXPECT_EQ(c.UnCompress(), 0);
    EXPECT_EQ(ReadFile(dir / "copy.bin"), plain);
}

TEST_F(ZyCompTest, FileModeBothWaysWithGzip) {
    Bytes data = TextBytes(300000);
    WriteFile(dir / "src.bin", data);
    TZyComp c;
    c.SetFileSource(dir / "src.bin");
    c.SetFileDestination(dir / "src.gz");
    ASSERT_EQ(c.Compress(), 0);
    ASSERT_EQ(Shell("gzip -dc '" + dir / "src.gz" + "' > '" + dir / "back.bin" + "'"), 0);
    EXPECT_EQ(ReadFile(dir / "back.bin"), data);

    WriteFile(dir / "g.bin", data);
    // With -N gzip records the original name in the header, so the reader has to step over an
    // optional field before it reaches the payload. gzip also replaces g.bin by g.bin.gz.
    ASSERT_EQ(Shell("gzip -N '" + dir / "g.bin" + "'"), 0);
    c.SetFileSource(dir / "g.bin.gz");
    c.SetFileDestination(dir / "out.bin");
    ASSERT_EQ(c.UnCompress(), 0);
    EXPECT_EQ(ReadFile(dir / "out.bin"), data);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ZyCompTest, EmptyInputs) {
    TZyComp c;
    EngineSettings(c);
    // EngineSettings has just enabled the engine word. The gzip tool can read the result only with
    // the standard signature, so it is put back here.
    ResetCompSignature();
    // A last index of -1 means no bytes, which is why a null pointer is acceptable.
    ASSERT_TRUE(c.AddToCompBuffer(nullptr, -1, true));
    c.SetFileDestination(dir / "empty.gz");
    ASSERT_EQ(c.Compress(), 0);
    Bytes file = ReadFile(dir / "empty.gz");
    Bytes deflated = RawDeflate({}, 6, Z_DEFAULT_STRATEGY);
    // A member without optional fields is a 10-byte header, the payload and an 8-byte trailer.
    // Both trailer values, CRC and length, are 0 for empty content.
    ASSERT_EQ(file.size(), 10 + deflated.size() + 8);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x1F, 0x8B, 8, 0}));
    EXPECT_EQ(Bytes(file.begin() + 10, file.end() - 8), deflated);
    EXPECT_EQ(Bytes(file.end() - 8, file.end()), Bytes(8, 0));
    ASSERT_EQ(Shell("gzip -t '" + dir / "empty.gz" + "'"), 0);

    // Unpacking one byte first makes the length 1, so the zero expected after the next call must
    // come from that call.
    Pack(c, ToBytes("x"));
    c.SetFileSource(dir / "x.comp");
    c.SetFileDestination(dir / "x.comp");
    ASSERT_EQ(c.Compress(), 0);
    ASSERT_EQ(c.UnCompress(), 0);
    c.SetFileSource(dir / "empty.gz");
    EXPECT_EQ(c.UnCompress(), 0);
    EXPECT_EQ(c.UnCompLength(), 0);

    // A file of no bytes at all has no signature either, yet buffer mode takes it as empty content
    // and not as a refusal.
    WriteFile(dir / "zero-bytes", {});
    c.SetFileSource(dir / "zero-bytes");
    EXPECT_EQ(c.UnCompress(), 0);
    EXPECT_EQ(c.UnCompLength(), 0);
}

TEST_F(ZyCompTest, ResultCodesAndMessages) {
    Bytes data = TextBytes(5000);
    Bytes badCrc;
    {
        MemberSpec s;
        s.crcDelta = 1;
        badCrc = MakeMember(data, s);
    }
    WriteFile(dir / "badcrc.gz", badCrc);
    WriteFile(dir / "src.bin", data);
    std::string missing = dir / "missing.gz";
    std::string noFolder = dir / "no-folder/out.gz";
    const auto cut = [](const std::string& name) { return name + std::string("\0tail.gz", 8); };

    struct Case {
        const char* name;
        bool unpack, buffer, windowOnError;
        std::string source, destination;
        int result;
        std::vector<std::string> messages;
    } cases[] = {
        {"unpack a missing source", true, true, true, missing, "", 1, {"Can't open: " + missing}},
        {"the same without boxes", true, true, false, missing, "", 1, {}},
        {"unpack a missing source, file mode", true, false, true, missing, dir / "o", 1, {"Can't open: " + missing}},
        {"wrong CRC, buffer mode", true, true, true, dir / "badcrc.gz", "", 3, {"close Error."}},
        {"wrong CRC, file mode", true, false, true, dir / "badcrc.gz", dir / "o", 3, {"close Error."}},
        {"destination cannot be created",
         true,
         false,
         true,
         dir / "badcrc.gz",
         noFolder,
         2,
         {"Can't create: " + noFolder}},
        {"pack a missing source file", false, false, true, missing, dir / "o.gz", 1, {"Can't open: " + missing}},
        {"pack into a missing folder, file mode",
         false,
         false,
         true,
         dir / "src.bin",
         noFolder,
         2,
         {"Can't open: " + noFolder}},
        {"pack into a missing folder, buffer mode", false, true, true, "", noFolder, 2, {"Can't open: " + noFolder}},
        // A name with a zero byte inside names no file: the system would take it up to the
        // zero, a file of another name. It is a file that cannot be opened.
        {"unpack from a name with a zero inside",
         true,
         true,
         true,
         cut(dir / "badcrc.gz"),
         "",
         1,
         {"Can't open: " + cut(dir / "badcrc.gz")}},
        {"unpack into a name with a zero inside",
         true,
         false,
         true,
         dir / "badcrc.gz",
         cut(dir / "out"),
         2,
         {"Can't create: " + cut(dir / "out")}},
        {"pack from a name with a zero inside",
         false,
         false,
         true,
         cut(dir / "src.bin"),
         dir / "o.gz",
         1,
         {"Can't open: " + cut(dir / "src.bin")}},
        {"pack into a name with a zero inside",
         false,
         false,
         true,
         dir / "src.bin",
         cut(dir / "out"),
         2,
         {"Can't open: " + cut(dir / "out")}},
        {"pack the buffer into a name with a zero inside",
         false,
         true,
         true,
         "",
         cut(dir / "out"),
         2,
         {"Can't open: " + cut(dir / "out")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        TZyComp z;
        z.SetunComptoBuff(c.buffer);
        z.SetCompfromBuff(c.buffer);
        z.SetWindowOnError(c.windowOnError);
        z.SetDeleteSource(true);
        z.SetFileSource(c.source);
        z.SetFileDestination(c.destination);
        z.AddToCompBuffer("abc", 2, true);
        EXPECT_EQ(c.unpack ? z.UnCompress() : z.Compress(), c.result);
        EXPECT_EQ(boxes, c.messages);
    }
    EXPECT_TRUE(Exists(dir / "badcrc.gz")) << "a damaged source is never deleted";
    EXPECT_TRUE(Exists(dir / "src.bin"));
    EXPECT_FALSE(Exists(dir / "out")) << "no file of the name before the zero";
}

// The trailer claims 5003 bytes where 5000 were packed. That comes to light only after the whole
// payload has been decoded, so the call answers 3 while the buffer still holds all 5000 bytes.
TEST_F(ZyCompTest, DamagedContainerKeepsTheBytesBeforeTheDamage) {
    Bytes data = TextBytes(5000);
    MemberSpec s;
    s.lenDelta = 3;
    WriteFile(dir / "badlen.gz", MakeMember(data, s));
    TZyComp c;
    c.SetunComptoBuff(true);
    c.SetWindowOnError(false);
    c.SetFileSource(dir / "badlen.gz");
    EXPECT_EQ(c.UnCompress(), 3);
    EXPECT_EQ(Unpacked(c), data);
}

// Compares the payload byte for byte with zlib's own output for the same level and strategy. This
// holds only while the component also packs with window bits of 15 and memory level 8, the values
// RawDeflate uses, and writes a plain 10-byte header.
TEST_F(ZyCompTest, CompressionLevelAndTypeChooseTheModeString) {
    Bytes data = TextBytes(200000);
    struct Case {
        uint8_t level;
        TCompressionType type;
        int zlevel, zstrategy;
    } cases[] = {
        {9, HuffmanOnly, 9, Z_HUFFMAN_ONLY}, {1, Filtered, 1, Z_FILTERED}, {6, Standard, 6, Z_DEFAULT_STRATEGY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.level));
        TZyComp z;
        z.SetCompfromBuff(true);
        z.SetCompressionLevel(c.level);
        z.SetCompressionType(c.type);
        z.SetFileDestination(dir / "lv.gz");
        Pack(z, data);
        ASSERT_EQ(z.Compress(), 0);
        Bytes file = ReadFile(dir / "lv.gz");
        EXPECT_EQ(Bytes(file.begin() + 10, file.end() - 8), RawDeflate(data, c.zlevel, c.zstrategy));
    }
    // Values out of range are pulled to the nearest limit and not refused: level 0 becomes 1,
    // level 12 becomes 9, and a progress step of 101 becomes 100.
    TZyComp z;
    z.SetCompressionLevel(0);
    EXPECT_EQ(z.CompressionLevel(), 1);
    z.SetCompressionLevel(12);
    EXPECT_EQ(z.CompressionLevel(), 9);
    z.SetProgressStep(101);
    EXPECT_EQ(z.ProgressStep(), 100);
}

// One component goes through success, two kinds of short write, and then buffer mode, with
// DeleteSource on throughout. Random bytes matter here: they do not shrink, so the container is
// sure to run past the size limits set below.
TEST_F(ZyCompTest, DeleteSource) {
    Bytes data = RandomBytes(200000, 4);
    TZyComp c;
    c.SetDeleteSource(true);
    c.SetWindowOnError(false);
    c.SetFileSource(dir / "src.bin");
    c.SetFileDestination(dir / "src.gz");

    WriteFile(dir / "src.bin", data);
    ASSERT_EQ(c.Compress(), 0);
    EXPECT_FALSE(Exists(dir / "src.bin")) << "file mode erases the source after success";

    // The successful run has just erased the source, so it is written again for the failing one.
    WriteFile(dir / "src.bin", data);
    {
        // A full block of the container ends short; the container then cannot be closed either.
        FileSizeLimit limit(20000);
        EXPECT_EQ(c.Compress(), 103);
    }
    EXPECT_TRUE(Exists(dir / "src.bin"));
    WriteFile(dir / "small.bin", RandomBytes(5000, 4));
    c.SetFileSource(dir / "small.bin");
    {
        FileSizeLimit limit(1000);  // only finishing the stream writes, and it ends short
        EXPECT_EQ(c.Compress(), 103);
    }
    EXPECT_TRUE(Exists(dir / "small.bin"));

    // The buffer supplies the content now. FileSource still names an existing file, which must
    // survive because it was not what was packed.
    c.SetCompfromBuff(true);
    c.SetFileSource(dir / "src.bin");
    Pack(c, data);
    ASSERT_EQ(c.Compress(), 0);
    EXPECT_TRUE(Exists(dir / "src.bin")) << "buffer mode ignores DeleteSource";

    // Reads the container that the buffer-mode run wrote over the remains of the failed ones. In
    // this direction DeleteSource does apply in buffer mode, since the source is a real file.
    c.SetunComptoBuff(true);
    c.SetFileSource(dir / "src.gz");
    ASSERT_EQ(c.UnCompress(), 0);
    EXPECT_EQ(Unpacked(c), data);
    EXPECT_FALSE(Exists(dir / "src.gz")) << "unpacking deletes the container after success";
}

// Covers the largest content that fits, both ways: the last permitted index is kBufferSize - 1,
// and one byte more is refused.
TEST_F(ZyCompTest, ExactlyAFullBuffer) {
    Bytes data = RandomBytes(TZyComp::kBufferSize, 21);
    TZyComp c;
    EngineSettings(c);
    ResetCompSignature();
    Pack(c, data);
    EXPECT_EQ(c.CompLength(), TZyComp::kBufferSize);
    EXPECT_FALSE(c.AddToCompBuffer("y", 0, false)) << "no room for one more byte";
    // A refused addition makes the next Compress fail, so the buffer is emptied and filled again
    // before packing.
    ASSERT_TRUE(c.AddToCompBuffer(data.data(), TZyComp::kBufferSize - 1, true));
    c.SetFileDestination(dir / "full.gz");
    ASSERT_EQ(c.Compress(), 0);
    ASSERT_EQ(Shell("gzip -dc '" + dir / "full.gz" + "' > '" + dir / "full.bin" + "'"), 0);
    EXPECT_EQ(ReadFile(dir / "full.bin"), data);

    c.SetFileSource(dir / "full.gz");
    ASSERT_EQ(c.UnCompress(), 0);
    const char* buf = nullptr;
    int32_t len = 0;
    c.GetUnCompBuffer(buf, len);
    ASSERT_EQ(len, TZyComp::kBufferSize);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), data.size()));
    // Reads one position past the content. Even a full unpack buffer must have room for the
    // closing zero byte.
    EXPECT_EQ(buf[TZyComp::kBufferSize], 0);

    // The zero byte went into the unpack buffer's extra room: the pack buffer is intact.
    c.SetFileDestination(dir / "again.gz");
    ASSERT_EQ(c.Compress(), 0);
    EXPECT_EQ(ReadFile(dir / "again.gz"), ReadFile(dir / "full.gz"));
}

// The content is a single byte too long. Unlike a damaged trailer, this leaves nothing in the
// buffer: the length is 0 and the code is 1. The source stays although DeleteSource is on.
TEST_F(ZyCompTest, ContentBeyondTheBufferIsRefused) {
    Bytes data = TextBytes(TZyComp::kBufferSize + 1);
    WriteFile(dir / "big.bin", data);
    ASSERT_EQ(Shell("gzip '" + dir / "big.bin" + "'"), 0);
    TZyComp c;
    c.SetunComptoBuff(true);
    c.SetWindowOnError(false);
    c.SetDeleteSource(true);
    c.SetFileSource(dir / "big.bin.gz");
    EXPECT_EQ(c.UnCompress(), 1);
    EXPECT_EQ(c.UnCompLength(), 0);
    EXPECT_TRUE(Exists(dir / "big.bin.gz"));
}

// A refused addition is remembered until the buffer is emptied. Compress then answers 102 before
// it opens the destination, so a good container is not replaced by one with part of its content
// missing.
TEST_F(ZyCompTest, PackBufferOverflowFailsWithoutTouchingTheContainer) {
    TZyComp c;
    EngineSettings(c);
    c.SetFileDestination(dir / "store");
    Pack(c, ToBytes("good store"));
    ASSERT_EQ(c.Compress(), 0);
    Bytes before = ReadFile(dir / "store");

    // Three bytes of room remain and four are offered, so the addition is one byte too long. It is
    // refused as a whole; the three that would fit are not taken.
    Bytes big(TZyComp::kBufferSize - 3, 'a');
    ASSERT_TRUE(c.AddToCompBuffer(big.data(), static_cast<int32_t>(big.size()) - 1, true));
    EXPECT_FALSE(c.AddToCompBuffer("1234", 3, false));
    EXPECT_EQ(c.CompLength(), TZyComp::kBufferSize - 3) << "nothing of the refused bytes was taken";
    EXPECT_EQ(c.Compress(), 102);
    EXPECT_EQ(ReadFile(dir / "store"), before);
    // The count would be INT32_MAX + 1, which an int32_t cannot hold. The refusal must also come
    // before any copying, as the literal has only two bytes.
    EXPECT_FALSE(c.AddToCompBuffer("x", INT32_MAX, true));

    Pack(c, ToBytes("new store"));
    EXPECT_EQ(c.Compress(), 0) << "emptying the buffer clears the failure";
}

TEST_F(ZyCompTest, AddToCompBufferIndexes) {
    TZyComp c;
    c.SetCompfromBuff(true);
    EXPECT_TRUE(c.AddToCompBuffer("abc", 2, true));
    // Index -1 adds nothing, but the true still empties the buffer, so the earlier "abc" is gone.
    EXPECT_TRUE(c.AddToCompBuffer("zzz", -1, true));
    EXPECT_EQ(c.CompLength(), 0);
    EXPECT_TRUE(c.AddToCompBuffer("0123456789", 9, false));
    // Last index 4 takes the five letters a to e out of eight. With the ten digits already there
    // the length becomes 15.
    EXPECT_TRUE(c.AddToCompBuffer("abcdefgh", 4, false));
    EXPECT_EQ(c.CompLength(), 15);
    c.SetFileDestination(dir / "idx.gz");
    ASSERT_EQ(c.Compress(), 0);
    c.SetunComptoBuff(true);
    c.SetFileSource(dir / "idx.gz");
    ASSERT_EQ(c.UnCompress(), 0);
    EXPECT_EQ(Unpacked(c), ToBytes("0123456789abcde"));
}

// The signature belongs to the process and not to a component: what engine enables shows in the
// files other writes, and other can switch it off for both.
TEST_F(ZyCompTest, EnablePassWordSetsTheSignatureForEveryComponent) {
    TZyComp engine, other;
    engine.SetCompfromBuff(true);
    other.SetCompfromBuff(true);
    // Packs four bytes into the same file each time and returns its first two bytes, which are the
    // signature in force at that moment.
    auto firstBytes = [&](TZyComp& c) {
        c.AddToCompBuffer("data", 3, true);
        c.SetFileDestination(dir / "sig.bin");
        EXPECT_EQ(c.Compress(), 0);
        Bytes f = ReadFile(dir / "sig.bin");
        return Bytes(f.begin(), f.begin() + 2);
    };
    engine.SetPassWord(kEngineWord);
    EXPECT_EQ(firstBytes(other), (Bytes{0x1F, 0x8B})) << "PassWord alone changes nothing";
    engine.SetEnablePassWord(true);
    EXPECT_EQ(firstBytes(other), (Bytes{0x43, 0x4C}));
    TZyComp created;
    EXPECT_EQ(firstBytes(engine), (Bytes{0x43, 0x4C})) << "creating a component keeps the word";
    other.SetEnablePassWord(false);
    EXPECT_EQ(firstBytes(engine), (Bytes{0x1F, 0x8B}));
    // Enabling is off at this point, so the new word waits for the next SetEnablePassWord. Low
    // byte first, 0x1234 appears in the file as 34 12.
    engine.SetPassWord(0x1234);
    engine.SetEnablePassWord(true);
    EXPECT_EQ(firstBytes(other), (Bytes{0x34, 0x12})) << "setting True again applies the new word";
}

// Uses random bytes so that the container is about as large as its content, then runs the four
// combinations of direction and mode with the same handler.
TEST_F(ZyCompTest, ProgressReports) {
    Bytes data = RandomBytes(100000, 2);
    WriteFile(dir / "p.bin", data);
    TZyComp c;
    std::vector<int32_t> seen;
    c.SetOnProgress([&](TObject* sender) {
        EXPECT_EQ(sender, &c);
        seen.push_back(static_cast<TZyComp*>(sender)->LastPercent());
    });
    c.SetFileSource(dir / "p.bin");
    c.SetFileDestination(dir / "p.gz");

    // A step of 0 switches reporting off completely, even the reports at the start and the end.
    c.SetProgressStep(0);
    ASSERT_EQ(c.Compress(), 0);
    EXPECT_TRUE(seen.empty());

    // Blocks of 16384 bytes: 16.4, 32.8 (reported), 49.2, 65.5 (reported), 81.9, 98.3 (reported),
    // then the end at 100.
    c.SetProgressStep(25);
    ASSERT_EQ(c.Compress(), 0);
    // The step counts from the last reported value and not from multiples of 25. 49 is only 17
    // above 32 and 81 only 16 above 65, so both are left out. The final 100 comes although it is
    // just 2 above 98.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 32, 65, 98, 100}));

    seen.clear();
    // From the buffer there are no blocks to report in between, so only the start and the end
    // remain.
    c.SetCompfromBuff(true);
    Pack(c, data);
    ASSERT_EQ(c.Compress(), 0);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 100}));

    seen.clear();
    c.SetunComptoBuff(true);
    c.SetFileSource(dir / "p.gz");
    ASSERT_EQ(c.UnCompress(), 0);
    EXPECT_EQ(seen, (std::vector<int32_t>{0})) << "buffer-mode unpacking reports only its start";

    seen.clear();
    c.SetunComptoBuff(false);
    c.SetFileDestination(dir / "p.out");
    ASSERT_EQ(c.UnCompress(), 0);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0);
    // Steps of at least 25 points, and the report at the end, which comes whatever the step.
    for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1] + 25);
    EXPECT_EQ(seen.back(), 100);
}

// A library must not end its host: a destination that fails while unpacking gives 2.
TEST_F(ZyCompTest, FailingDestinationInFileModeAnswersTwo) {
    // Writing to /dev/full fails for lack of space, although opening it succeeds. The error
    // therefore shows up during or after unpacking, not as a destination that cannot be created.
    WriteFile(dir / "d.bin", RandomBytes(40000, 8));
    ASSERT_EQ(Shell("gzip '" + dir / "d.bin" + "'"), 0);
    TZyComp c;
    c.SetDeleteSource(true);
    c.SetFileSource(dir / "d.bin.gz");
    c.SetFileDestination("/dev/full");
    EXPECT_EQ(c.UnCompress(), 2);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Can't close file."}));
    EXPECT_TRUE(Exists(dir / "d.bin.gz"));
}

TEST_F(ZyCompTest, ReadOnlyFilesCanBePackedAndUnpacked) {
    Bytes data = TextBytes(20000);
    WriteFile(dir / "ro.bin", data);
    {
        TZyComp c;
        c.SetFileSource(dir / "ro.bin");
        c.SetFileDestination(dir / "ro.gz");
        ASSERT_EQ(c.Compress(), 0);
    }
    ASSERT_EQ(::chmod((dir / "ro.bin").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir / "ro.gz").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    int rc = RunUnprivileged([&] {
        TZyComp c;
        c.SetWindowOnError(false);
        c.SetunComptoBuff(true);
        c.SetFileSource(dir / "ro.gz");
        if (c.UnCompress() != 0 || c.UnCompLength() != 20000) return 1;
        c.SetFileSource(dir / "ro.bin");
        c.SetFileDestination(dir / "ro2.gz");
        return c.Compress() == 0 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

// A source that exists but may not be read is not answered with code 1 like a missing one; it
// raises an exception that carries the system's error number. The lambda returns 0 for EACCES, 2
// for another number and 1 when nothing was raised.
TEST_F(ZyCompTest, UnreadableSourceRaisesEInOutError) {
    WriteFile(dir / "secret.gz", MakeMember(ToBytes("x")));
    ASSERT_EQ(::chmod((dir / "secret.gz").c_str(), 0000), 0);
    int rc = RunUnprivileged([&] {
        TZyComp c;
        c.SetunComptoBuff(true);
        c.SetFileSource(dir / "secret.gz");
        try {
            c.UnCompress();
        } catch (const EInOutError& e) {
            return e.ErrorCode == EACCES ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(ZyCompTest, LongPathsAreTakenWhole) {
    std::string deep = dir.Path();
    while (deep.size() < 150) {
        deep += "/folder-with-a-long-name";
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    TZyComp c;
    EngineSettings(c);
    c.SetFileDestination(deep + "/projects.store");
    c.SetFileSource(deep + "/projects.store");
    Pack(c, ToBytes("a store behind a long path"));
    ASSERT_EQ(c.Compress(), 0);
    ASSERT_EQ(c.UnCompress(), 0);
    EXPECT_EQ(Unpacked(c), ToBytes("a store behind a long path"));
}

// Runs without the fixture, so it has to clear the handler itself at both ends. While a handler is
// set, stderr must stay empty: the handler takes the place of the default output and does not add
// to it.
TEST(ErrorBox, DefaultWritesToStderrAndAHandlerReplacesIt) {
    errorbox::SetErrorBoxHandler(nullptr);
    ::testing::internal::CaptureStderr();
    errorbox::ShowErrorBox("Can't open: x");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Can't open: x"), std::string::npos);

    std::string got;
    errorbox::SetErrorBoxHandler([&](const std::string& t) { got = t; });
    ::testing::internal::CaptureStderr();
    errorbox::ShowErrorBox("close Error.");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got, "close Error.");
    errorbox::SetErrorBoxHandler(nullptr);
}

}  // namespace

namespace {

// A FIFO or a device named as a source is a file that cannot be opened: the call returns at once.
TEST_F(ZyCompTest, SpecialSourcesCannotBeOpened) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With this end open, a reader would get past opening the FIFO and then wait for data that
    // never comes. A component that fails to check the kind of file would hang here, and on
    // /dev/zero it would never reach an end.
    const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a writer that sends nothing
    ASSERT_GE(peer, 0);
    for (const std::string& source : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(source);
        for (bool toBuffer : {true, false}) {
            TZyComp c;
            c.SetunComptoBuff(toBuffer);
            c.SetFileSource(source);
            c.SetFileDestination(dir / "out");
            boxes.clear();
            EXPECT_EQ(c.UnCompress(), 1);
            EXPECT_EQ(boxes, std::vector<std::string>{"Can't open: " + source});
        }
        // Packing reads its source too, so it must turn the same files away with the same code and
        // message.
        TZyComp c;
        c.SetFileSource(source);
        c.SetFileDestination(dir / "out.gz");
        boxes.clear();
        EXPECT_EQ(c.Compress(), 1);
        EXPECT_EQ(boxes, std::vector<std::string>{"Can't open: " + source});
    }
    ::close(peer);
}

// A progress handler that raises breaks the run off: the exception reaches the caller and the
// destination is no valid container, whatever point the run had reached.
TEST_F(ZyCompTest, AnExceptionFromTheProgressHandlerLeavesNoValidContainer) {
    const Bytes data = RandomBytes(100000, 3);
    WriteFile(dir / "src.bin", data);
    struct Case {
        const char* what;
        bool fromBuffer;
        int throwAt;  // the report that raises: 0 is the one at the start
    };
    // The numbers index the reports expected with a step of 25. From a file these are 0, 32, 65,
    // 98 and 100, so index 1 is 32 % and index 4 the end. From the buffer there are only 0 and
    // 100, so index 1 is the last.
    const Case cases[] = {
        {"file, at the start", false, 0},  {"file, at 32 %", false, 1},          {"file, at the end", false, 4},
        {"buffer, at the start", true, 0}, {"buffer, after the write", true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TZyComp c;
        c.SetCompfromBuff(k.fromBuffer);
        if (k.fromBuffer) Pack(c, data);
        c.SetFileSource(dir / "src.bin");
        const std::string out = dir / "out.gz";
        c.SetFileDestination(out);
        c.SetProgressStep(25);
        int reports = 0;
        c.SetOnProgress([&](TObject*) {
            if (reports++ == k.throwAt) throw std::runtime_error("cancelled");
        });
        EXPECT_THROW(c.Compress(), std::runtime_error);
        // Already in the first case, where the start report raises, the destination must exist: it
        // is opened before that report.
        ASSERT_TRUE(Exists(out));
        EXPECT_NE(Shell("gzip -t '" + out + "' 2>/dev/null"), 0);
        TZyComp reader;
        reader.SetWindowOnError(false);
        reader.SetunComptoBuff(true);
        reader.SetFileSource(out);
        // A file of no bytes would unpack with 0, as EmptyInputs shows. The remains must therefore
        // hold something that the reader recognises as broken.
        EXPECT_NE(reader.UnCompress(), 0);
        EXPECT_TRUE(Exists(dir / "src.bin"));
    }
}

// File-mode unpacking measures against the container's size: its reports climb to 100 at the end
// and never pass it, however well the content packs.
TEST_F(ZyCompTest, FileModeUnpackingProgressEndsAtOneHundred) {
    struct Case {
        const char* what;
        Bytes content;
        bool container;
    };
    const Case cases[] = {
        {"text that packs tenfold", TextBytes(600000), true},
        {"random bytes", RandomBytes(200000, 4), true},
        {"plain bytes copied", RandomBytes(70000, 6), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string src = dir / "p.src";
        if (k.container) {
            // Packed by the component itself, with reporting off, so that the source is a
            // container. The other branch writes the bytes as they are; they carry no signature,
            // and unpacking copies them.
            WriteFile(dir / "p.raw", k.content);
            TZyComp packer;
            packer.SetFileSource(dir / "p.raw");
            packer.SetFileDestination(src);
            ASSERT_EQ(packer.Compress(), 0);
        } else {
            WriteFile(src, k.content);
        }
        TZyComp c;
        c.SetFileSource(src);
        c.SetFileDestination(dir / "p.out");
        c.SetProgressStep(10);
        std::vector<int32_t> seen;
        c.SetOnProgress([&](TObject*) { seen.push_back(c.LastPercent()); });
        ASSERT_EQ(c.UnCompress(), 0);
        // Confirms that the run was complete, so the reports below belong to a full unpacking.
        EXPECT_EQ(ReadFile(dir / "p.out"), k.content);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_LE(seen[i], 100);
            // Strictly greater, so the closing report must not repeat a 100 that was already
            // given.
            EXPECT_GT(seen[i], seen[i - 1]);
        }
    }
}

}  // namespace

// The size is taken at the start of a run: a source that grows meanwhile is packed whole, and its
// reports climb to 100 once, when the bytes read reach that size, and never pass it.
TEST_F(ZyCompTest, PackingAGrowingSourceReportsAtMostOneHundred) {
    struct Case {
        const char* what;
        size_t startSize;
        uint8_t step;
        int appends;  // blocks appended, one at each report, while any are left
    };
    const Case cases[] = {
        {"steps of 25, a block appended at each report", 100000, 25, 8},
        {"steps of 1, growing to three times its size", 100000, 1, 12},
        {"empty at the start", 0, 10, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string src = dir / "grow.bin";
        const std::string out = dir / "grow.gz";
        WriteFile(src, RandomBytes(k.startSize, 11));
        TZyComp c;
        c.SetFileSource(src);
        c.SetFileDestination(out);
        c.SetProgressStep(k.step);
        std::vector<int32_t> seen;
        int left = k.appends;
        c.SetOnProgress([&](TObject*) {
            seen.push_back(c.LastPercent());
            if (left-- <= 0) return;
            const Bytes more = RandomBytes(16384, 100 + static_cast<uint32_t>(left));
            const int fd = ::open(src.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
            ::close(fd);
        });
        ASSERT_EQ(c.Compress(), 0);

        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_LE(seen[i], 100) << "report " << i;
            EXPECT_GT(seen[i], seen[i - 1]) << "report " << i;
        }
        EXPECT_GT(ReadFile(src).size(), k.startSize) << "the source grew during the run";
        // Nothing that was appended before the end of the file was read is lost.
        ASSERT_EQ(Shell("gzip -dc < '" + out + "' > '" + dir / "grow.back" + "'"), 0);
        EXPECT_EQ(ReadFile(dir / "grow.back"), ReadFile(src));
    }
}

namespace {

using testplatform::NamesIn;

// A file packed or unpacked onto itself, under its own name or through a link: writing the
// destination would destroy the source. The run is refused as a destination that cannot be
// opened, and neither file is touched, DeleteSource or not.
TEST_F(ZyCompTest, PackingOrUnpackingAFileOntoItselfIsRefusedAndTouchesNeither) {
    const Bytes plain = RandomBytes(50000, 31);
    const Bytes packed = MakeMember(TextBytes(50000));
    enum class Dest { SameName, SymbolicLink, HardLink, SourceIsALink };
    struct Case {
        const char* what;
        bool unpack;
        Dest dest;
    };
    const Case cases[] = {
        {"pack, the same name", false, Dest::SameName},
        {"pack into a symbolic link to the source", false, Dest::SymbolicLink},
        {"pack into a second name of the source", false, Dest::HardLink},
        {"pack from a link to the destination", false, Dest::SourceIsALink},
        {"unpack, the same name", true, Dest::SameName},
        {"unpack into a symbolic link to the container", true, Dest::SymbolicLink},
        {"unpack into a second name of the container", true, Dest::HardLink},
        {"unpack from a link to the destination", true, Dest::SourceIsALink},
    };
    for (const Case& k : cases) {
        for (bool deleteSource : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (deleteSource ? ", DeleteSource" : ""));
            const std::string work = dir / "work";
            std::filesystem::remove_all(work);
            ASSERT_TRUE(std::filesystem::create_directory(work));
            const std::string file = work + "/file", other = work + "/other";
            const Bytes content = k.unpack ? packed : plain;
            WriteFile(file, content);
            std::string source = file, destination = file;
            const bool symbolic = k.dest == Dest::SymbolicLink || k.dest == Dest::SourceIsALink;
            if (k.dest != Dest::SameName) {
                ASSERT_EQ(symbolic ? ::symlink("file", other.c_str()) : ::link(file.c_str(), other.c_str()), 0);
            }
            if (k.dest == Dest::SourceIsALink) {
                source = other;
            } else if (k.dest != Dest::SameName) {
                destination = other;
            }
            const auto namesBefore = NamesIn(work);

            TZyComp c;
            c.SetDeleteSource(deleteSource);
            c.SetFileSource(source);
            c.SetFileDestination(destination);
            boxes.clear();
            const int result = k.unpack ? c.UnCompress() : c.Compress();
            EXPECT_EQ(result, zcDestinationFailed);
            EXPECT_EQ(boxes, std::vector<std::string>{(k.unpack ? "Can't create: " : "Can't open: ") + destination});
            EXPECT_EQ(NamesIn(work), namesBefore) << "nothing made, nothing removed";
            EXPECT_EQ(ReadFile(file), content) << "the source is whole";
            if (symbolic) {
                EXPECT_TRUE(std::filesystem::is_symlink(other)) << "the link stays a link";
            }
        }
    }
    // A destination that is another file is still replaced.
    WriteFile(dir / "a.bin", plain);
    WriteFile(dir / "b.gz", plain);
    TZyComp c;
    c.SetFileSource(dir / "a.bin");
    c.SetFileDestination(dir / "b.gz");
    ASSERT_EQ(c.Compress(), zcOk);
    c.SetFileSource(dir / "b.gz");
    c.SetFileDestination(dir / "a.bin");
    ASSERT_EQ(c.UnCompress(), zcOk);
    EXPECT_EQ(ReadFile(dir / "a.bin"), plain);
}

// Packing into a file that the caller made: through its descriptor, never by name.
TEST_F(ZyCompTest, CompressToWritesThroughTheCallersDescriptor) {
    const Bytes data = TextBytes(3000);
    const std::string made = dir / "made.gz", named = dir / "named.gz";
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    TZyComp c;
    c.SetCompfromBuff(true);
    c.SetFileDestination(named);
    Pack(c, data);
    EXPECT_EQ(c.CompressTo(fd), zcOk);
    EXPECT_EQ(::close(fd), 0) << "the descriptor stays the caller's";
    EXPECT_FALSE(Exists(named)) << "no file opened by name";
    ASSERT_EQ(Shell("gzip -dc < '" + made + "' > '" + dir / "back" + "'"), 0);
    EXPECT_EQ(ReadFile(dir / "back"), data);

    // The source itself, through a descriptor of the caller's: refused, the source whole.
    WriteFile(dir / "src.bin", data);
    const int same = ::open((dir / "src.bin").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(same, 0);
    c.SetCompfromBuff(false);
    c.SetFileSource(dir / "src.bin");
    boxes.clear();
    EXPECT_EQ(c.CompressTo(same), zcDestinationFailed);
    ::close(same);
    EXPECT_EQ(ReadFile(dir / "src.bin"), data);
    EXPECT_EQ(c.CompressTo(-1), zcDestinationFailed);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Can't open: " + named, "Can't open: " + named}));
}

}  // namespace
