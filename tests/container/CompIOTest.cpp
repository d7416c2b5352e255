/*
 * Writes and reads compressed containers through the Comp functions and compares them with the
 * gzip program, with zlib and with members built byte by byte. Most tests go through
 * WriteContainer and ReadAll, which follow the order open, transfer, close; the close result
 * matters as much as the data, because some damage is reported there alone. Two pieces of state
 * outlive a stream: the signature word, reset around each test, and six header bytes kept from the
 * last container read, which the next one written carries. Files live in the fixture's temporary
 * folder.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include "CompIO.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class CompIOTest : public ::testing::Test {
protected:
    // The signature word outlives the streams, so a test that sets it would otherwise change what
    // the next test writes and recognises.
    void SetUp() override { ResetCompSignature(); }
    void TearDown() override { ResetCompSignature(); }

    // Writes data into a container in pieces of `piece` bytes and closes it.
    void WriteContainer(const std::string& path, const Bytes& data, const std::string& mode = "w",
                        size_t piece = 5000) {
        // A fatal assertion here leaves this helper but not the calling test, which goes on and
        // then fails on the file it reads.
        TCompStream* s = CompOpen(path, mode);
        ASSERT_NE(s, nullptr);
        for (size_t off = 0; off < data.size(); off += piece) {
            // The last piece is cut to what is left: 16385 bytes in pieces of 5000 go out as 5000,
            // 5000, 5000 and 1385. Empty data skips the loop, so the container is opened and
            // closed without a write.
            uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - off));
            ASSERT_EQ(CompWrite(s, data.data() + off, n), static_cast<int32_t>(n));
        }
        ASSERT_EQ(CompClose(s), 0);
    }

    // Keeps a failed read apart from a failed close, since a stream can end with a plain 0 and
    // still be rejected when it is closed.
    struct ReadOutcome {
        Bytes data;
        bool error = false;  // a read gave -1
        bool compressed = false;
        int closeCode = 0;
    };

    // Reads until a read gives 0 or -1 (and once more after -1, which must stay -1).
    static ReadOutcome ReadAll(const std::string& path, size_t piece = 4096) {
        ReadOutcome out;
        TCompStream* s = CompOpen(path, "r");
        if (s == nullptr) {
            // A value the tests never expect from CompClose, so a file that did not open can't
            // pass for one that closed with an error.
            out.closeCode = 999;
            return out;
        }
        // Asked before the first read: the signature has already been tested when the stream was
        // opened.
        out.compressed = CompIsCompressed(s);
        Bytes buf(piece);
        // Bounds the loop, so a reader that keeps returning data fails the test instead of hanging
        // it.
        for (int guard = 0; guard < 100000; ++guard) {
            int32_t n = CompRead(s, buf.data(), static_cast<uint32_t>(piece));
            if (n < 0) {
                out.error = true;
                EXPECT_EQ(CompRead(s, buf.data(), static_cast<uint32_t>(piece)), -1) << "error latches";
                break;
            }
            if (n == 0) {
                EXPECT_EQ(CompRead(s, buf.data(), static_cast<uint32_t>(piece)), 0) << "end latches";
                break;
            }
            out.data.insert(out.data.end(), buf.begin(), buf.begin() + n);
        }
        out.closeCode = CompClose(s);
        return out;
    }

    TempDir dir{"container-test"};
};

// --- Interoperation with the gzip program ---------------------------------------------------

TEST_F(CompIOTest, WrittenContainersAreGzipFiles) {
    // The random sizes sit one below, at and one above 16384, where buffer edges matter, and
    // random data hardly compresses, so the output crosses that edge too. The modes also cover a
    // trailing space, which must be accepted.
    struct Case {
        size_t size;
        bool random;
        std::string mode;
    } cases[] = {
        {0, false, "w"},     {1, false, "w6 "},     {16383, true, "w9"},    {16384, true, "w1"},
        {16385, true, "w0"}, {100000, true, "w6 "}, {700000, false, "w9h"}, {300000, false, "w1f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, mode '" + c.mode + "'");
        Bytes data = c.random ? RandomBytes(c.size, 7) : TextBytes(c.size);
        std::string gz = dir / "out.gz";
        WriteContainer(gz, data, c.mode);
        Bytes file = ReadFile(gz);
        // A gzip member has a 10-byte header and an 8-byte trailer, so 18 bytes is the least that
        // makes the index reads below valid.
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[0], 0x1F);
        EXPECT_EQ(file[1], 0x8B);
        // Method 8 is deflate, and the zero flags byte after it means that no optional fields
        // follow the header.
        EXPECT_EQ(file[2], 0x08);
        EXPECT_EQ(file[3], 0x00);
        ASSERT_EQ(Shell("gzip -t '" + gz + "'"), 0);
        // The / of the folder binds tighter than +, so the full path is built before it is joined
        // into the command.
        ASSERT_EQ(Shell("gzip -dc '" + gz + "' > '" + dir / "plain" + "'"), 0);
        EXPECT_EQ(ReadFile(dir / "plain"), data);
    }
}

TEST_F(CompIOTest, PythonGzipReadsAWrittenContainer) {
    Bytes data = TextBytes(50000);
    std::string gz = dir / "py.gz";
    WriteContainer(gz, data);
    // The path goes in as an argument, so it needs no quoting inside the Python source.
    ASSERT_EQ(Shell("python3 -c \"import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())\" '" + gz +
                    "' > '" + dir / "plain" + "'"),
              0);
    EXPECT_EQ(ReadFile(dir / "plain"), data);
}

// Rewrites the header of a gzip-made file to carry the optional fields, then lets gzip vouch for it.
static Bytes WithOptionalFields(const Bytes& gz, uint8_t addFlags) {
    // The fixed header ends at 10. If the file has a name, pos moves past it and its closing zero,
    // so that it marks the start of the deflate data in either case.
    size_t pos = 10;
    uint8_t flags = gz[3];
    if (flags & 0x08)
        while (gz[pos++] != 0) {}
    Bytes head(gz.begin(), gz.begin() + 10);
    // The name bit is cleared here and set again once the name is copied. The order of the blocks
    // below is the order gzip requires: extra field, name, comment, header CRC.
    head[3] = static_cast<uint8_t>((flags | addFlags) & ~0x08);
    if (addFlags & 0x04) {
        // One subfield: a two-byte ID, the length 2 with the low byte first, and two data bytes.
        // The field's own length, 6, is written before it in the same byte order.
        Bytes extra = {'A', 'P', 2, 0, 'x', 'y'};
        head.push_back(static_cast<uint8_t>(extra.size()));
        head.push_back(0);
        head.insert(head.end(), extra.begin(), extra.end());
    }
    if (flags & 0x08) head.insert(head.end(), gz.begin() + 10, gz.begin() + pos);  // the name
    if (flags & 0x08) head[3] |= 0x08;
    if (addFlags & 0x10) {
        std::string c = "a comment";
        head.insert(head.end(), c.begin(), c.end());
        head.push_back(0);
    }
    if (addFlags & 0x02) {
        // The header CRC is the low 16 bits of the CRC-32 over the header so far. It has to come
        // last, when the flags and the other fields are final, or gzip would reject the file.
        uint32_t crc = static_cast<uint32_t>(crc32(0, head.data(), static_cast<uInt>(head.size())));
        head.push_back(static_cast<uint8_t>(crc));
        head.push_back(static_cast<uint8_t>(crc >> 8));
    }
    head.insert(head.end(), gz.begin() + static_cast<long>(pos), gz.end());
    return head;
}

TEST_F(CompIOTest, ReadsFilesMadeByGzip) {
    Bytes a = TextBytes(70000), b = RandomBytes(40000, 3);
    WriteFile(dir / "a.txt", a);
    WriteFile(dir / "b.bin", b);
    // The -k option keeps the inputs, -N stores the original name in the header and -n leaves it
    // out, which gives one fixture of each kind.
    ASSERT_EQ(Shell("cd '" + dir.Path() + "' && gzip -k -N a.txt && gzip -k -n b.bin"), 0);
    Bytes agz = ReadFile(dir / "a.txt.gz"), bgz = ReadFile(dir / "b.bin.gz");
    ASSERT_TRUE(agz[3] & 0x08) << "gzip -N stores the name";

    struct Case {
        const char* name;
        Bytes file;
        Bytes expected;
    } cases[] = {
        {"with a file name", agz, a},
        {"without a name", bgz, b},
        {"extra, comment, header CRC", WithOptionalFields(agz, 0x04 | 0x10 | 0x02), a},
        {"two members back to back", Concat({agz, bgz}), Concat({a, b})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "in.gz";
        WriteFile(path, c.file);
        ASSERT_EQ(Shell("gzip -t '" + path + "'"), 0) << "fixture must be valid for gzip";
        // The smallest piece needs many reads, while 200000 is more than the 110000 bytes of both
        // members together, so one request spans the member boundary.
        for (size_t piece : {size_t(1000), size_t(65536), size_t(200000)}) {
            ReadOutcome r = ReadAll(path, piece);
            EXPECT_TRUE(r.compressed);
            EXPECT_FALSE(r.error);
            EXPECT_EQ(r.closeCode, 0);
            EXPECT_EQ(r.data, c.expected);
        }
    }
}

TEST_F(CompIOTest, WithASignatureWordGzipFilesReadAsPlainBytes) {
    WriteFile(dir / "a.txt", TextBytes(5000));
    ASSERT_EQ(Shell("gzip -k '" + dir / "a.txt" + "'"), 0);
    Bytes gz = ReadFile(dir / "a.txt.gz");
    // The file starts with 1F 8B, which no longer matches the word, so the reader hands the bytes
    // through unchanged, header included.
    SetCompSignature(0x4C43);
    ReadOutcome r = ReadAll(dir / "a.txt.gz", 777);
    EXPECT_FALSE(r.compressed);
    EXPECT_EQ(r.data, gz);
    EXPECT_EQ(r.closeCode, 0);
}

TEST_F(CompIOTest, SignatureWordIsWrittenLowByteFirstAndReadBack) {
    Bytes data = TextBytes(40000);
    SetCompSignature(0x4C43);
    WriteContainer(dir / "c.comp", data);
    Bytes file = ReadFile(dir / "c.comp");
    EXPECT_EQ(file[0], 0x43);
    EXPECT_EQ(file[1], 0x4C);
    ReadOutcome r = ReadAll(dir / "c.comp");
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.closeCode, 0);

    // Everything after the signature is plain gzip: with the identification bytes put back,
    // gzip reads the same data.
    file[0] = 0x1F;
    file[1] = 0x8B;
    WriteFile(dir / "c.gz", file);
    ASSERT_EQ(Shell("gzip -dc '" + dir / "c.gz" + "' > '" + dir / "plain" + "'"), 0);
    EXPECT_EQ(ReadFile(dir / "plain"), data);

    ResetCompSignature();
    // With the gzip signature back in force, the leading 43 4C is just data and the container is
    // read as a plain file.
    ReadOutcome plain = ReadAll(dir / "c.comp");
    EXPECT_FALSE(plain.compressed) << "after the reset the word no longer matches";
}

// --- Reading: header, trailer and what follows, as a table ------------------------------------

TEST_F(CompIOTest, ReadingEdgeCases) {
    const Bytes data = TextBytes(3000);
    const Bytes other = ToBytes("second member");
    // Starts from a default member and lets each row change just the fields it is about, so the
    // rest of the member stays valid.
    auto spec = [](auto&& f) {
        MemberSpec s;
        f(s);
        return s;
    };
    Bytes good = MakeMember(data);
    // An empty file counts as a compressed one with no data. A file that fails the signature test
    // is delivered whole, including the bytes read for the test: after 1F followed by Z, both must
    // come back.
    struct Case {
        const char* name;
        Bytes file;
        bool compressed;
        Bytes expected;
        bool error;  // a read gives -1
        int closeCode;  // 0, or the negative code expected
    } cases[] = {
        {"empty file", {}, true, {}, false, 0},
        {"first byte differs", ToBytes("Xplain text"), false, ToBytes("Xplain text"), false, 0},
        {"second byte differs", ToBytes("\x1fZplain"), false, ToBytes("\x1fZplain"), false, 0},
        {"method 7", MakeMember(data, spec([](MemberSpec& s) { s.method = 7; })), true, {}, true, Z_DATA_ERROR},
        {"flag 0x20", MakeMember(data, spec([](MemberSpec& s) { s.flags = 0x20; })), true, {}, true, Z_DATA_ERROR},
        {"flag 0x40", MakeMember(data, spec([](MemberSpec& s) { s.flags = 0x40; })), true, {}, true, Z_DATA_ERROR},
        {"flag 0x80", MakeMember(data, spec([](MemberSpec& s) { s.flags = 0x80; })), true, {}, true, Z_DATA_ERROR},
        {"FTEXT ignored", MakeMember(data, spec([](MemberSpec& s) { s.flags = 0x01; })), true, data, false, 0},
        {"FEXTRA of 258 bytes", MakeMember(data, spec([](MemberSpec& s) {
                                               s.flags = 0x04;
                                               // 258 is 0x0102, so both bytes of the length field
                                               // count. Read in the wrong order it would be 0x0201,
                                               // or 513, and the reader would skip into the deflate
                                               // data.
                                               s.extra = Bytes(258, 0xAA);
                                           })),
         true, data, false, 0},
        {"FNAME, FCOMMENT, FHCRC of any value", MakeMember(data, spec([](MemberSpec& s) {
                                                               s.flags = 0x08 | 0x10 | 0x02;
                                                               s.name = "name.txt";
                                                               s.comment = "comment";
                                                               // An arbitrary value that still reads without an
                                                               // error, which shows that the header CRC is skipped
                                                               // and not compared.
                                                               s.hcrc = 0xBEEF;
                                                           })),
         true, data, false, 0},
        {"header cut after the flags", Bytes(good.begin(), good.begin() + 4), true, {}, true, Z_DATA_ERROR},
        {"name field never ends",
         Concat({Bytes(good.begin(), good.begin() + 3), Bytes{0x08}, Bytes(good.begin() + 4, good.begin() + 10),
                 ToBytes("endless-name")}),
         true,
         {},
         true,
         Z_DATA_ERROR},
        {"wrong CRC", MakeMember(data, spec([](MemberSpec& s) { s.crcDelta = 1; })), true, data, true, Z_DATA_ERROR},
        {"wrong length", MakeMember(data, spec([](MemberSpec& s) { s.lenDelta = -1; })), true, data, true,
         Z_DATA_ERROR},
        {"trailer cut", Bytes(good.begin(), good.end() - 3), true, data, true, Z_DATA_ERROR},
        {"trailing plain bytes", Concat({good, ToBytes("tail bytes")}), true, Concat({data, ToBytes("tail bytes")}),
         false, 0},
        {"two members", Concat({good, MakeMember(other)}), true, Concat({data, other}), false, 0},
        {"second member with a wrong CRC",
         Concat({good, MakeMember(other, spec([](MemberSpec& s) { s.crcDelta = 5; }))}), true, Concat({data, other}),
         true, Z_DATA_ERROR},
        {"signature then a bad header", Concat({good, MakeMember(other, spec([](MemberSpec& s) { s.method = 9; }))}),
         true, data, true, Z_DATA_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "case.bin";
        WriteFile(path, c.file);
        // Seven bytes make the end of the data fall inside a read: 3000 is 428 reads of 7 and 4
        // bytes more. The larger sizes ask for more than any row holds.
        for (size_t piece : {size_t(7), size_t(4096), size_t(100000)}) {
            SCOPED_TRACE("reads of " + std::to_string(piece));
            ReadOutcome r = ReadAll(path, piece);
            EXPECT_EQ(r.compressed, c.compressed);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.closeCode, c.closeCode);
            // Up to a data error a read delivers what it inflated; with pieces smaller than the
            // data the error may come before the end of the data.
            if (!c.error || piece >= c.expected.size() + 1)
                EXPECT_EQ(r.data, c.expected);
            else
                EXPECT_EQ(r.data, Bytes(c.expected.begin(), c.expected.begin() + r.data.size()));
        }
    }
}

TEST_F(CompIOTest, CutInsideTheDeflateDataGivesTheBytesSoFarThenEndAndFailsAtClose) {
    Bytes data = RandomBytes(60000, 11);
    Bytes member = MakeMember(data);
    // Random data barely compresses, so 30000 bytes of the member hold roughly half of the 60000.
    // That is why more than 20000 bytes are expected back, but not the whole.
    WriteFile(dir / "cut.gz", Bytes(member.begin(), member.begin() + 30000));
    ReadOutcome r = ReadAll(dir / "cut.gz", 8192);
    // The input simply ends here, so the reads finish with 0. The negative close result is the one
    // sign that the data is incomplete.
    EXPECT_FALSE(r.error);
    EXPECT_LT(r.data.size(), data.size());
    EXPECT_GT(r.data.size(), 20000u);
    EXPECT_EQ(r.data, Bytes(data.begin(), data.begin() + static_cast<long>(r.data.size())));
    EXPECT_LT(r.closeCode, 0);
}

// The header test after a trailer gives bytes back even when they came from two fills of the
// 16384-byte input buffer.
TEST_F(CompIOTest, BytesAfterATrailerSurviveABufferRefill) {
    // These lengths leave 3, 2, 1 and 0 bytes of the first fill after the member. With 16360 the
    // split is the hardest: the first signature byte is the last of one fill and the second byte
    // is the first of the next.
    for (size_t storedLen : {size_t(16358), size_t(16359), size_t(16360), size_t(16361)}) {
        // 23 bytes of header, block header and trailer: the member ends at 16381 .. 16384.
        SCOPED_TRACE("member of " + std::to_string(storedLen + 23) + " bytes");
        Bytes data = RandomBytes(storedLen, 5);
        MemberSpec stored;
        stored.stored = true;
        Bytes member = MakeMember(data, stored);
        ASSERT_EQ(member.size(), storedLen + 23);

        // The first byte matches the gzip signature and the second does not, so the reader has to
        // take both and then return both as data.
        Bytes tail = ToBytes("\x1fZ after the member");
        WriteFile(dir / "split.bin", Concat({member, tail}));
        ReadOutcome r = ReadAll(dir / "split.bin", 100000);
        EXPECT_EQ(r.data, Concat({data, tail}));
        EXPECT_EQ(r.closeCode, 0);

        Bytes second = MakeMember(ToBytes("next"));
        WriteFile(dir / "split2.bin", Concat({member, second}));
        r = ReadAll(dir / "split2.bin", 3000);
        EXPECT_EQ(r.data, Concat({data, ToBytes("next")}));
        EXPECT_EQ(r.closeCode, 0);
    }
}

// --- Writing ---------------------------------------------------------------------------------

TEST_F(CompIOTest, ModeStrings) {
    // Characters are taken one by one and a later one overrides an earlier one: "w3 9" gives level
    // 9, "rw" writes and "wr" reads. Without r or w the open fails, as "9h" shows.
    Bytes data = TextBytes(200000);
    struct Case {
        const char* mode;
        bool opens;
        char direction;
        int level, strategy;
    } cases[] = {
        {"w", true, 'w', Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY},
        {"w0", true, 'w', 0, Z_DEFAULT_STRATEGY},
        {"w6 ", true, 'w', 6, Z_DEFAULT_STRATEGY},
        {"w9h", true, 'w', 9, Z_HUFFMAN_ONLY},
        {"w1f", true, 'w', 1, Z_FILTERED},
        {"w3 9", true, 'w', 9, Z_DEFAULT_STRATEGY},
        {"rw", true, 'w', Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY},
        {"wr", true, 'r', 0, 0},
        {"9h", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"x", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode '") + c.mode + "'");
        std::string path = dir / "mode.bin";
        // Gives the "wr" row something to read and the writing rows an old file to replace.
        WriteFile(path, MakeMember(ToBytes("old")));
        TCompStream* s = CompOpen(path, c.mode);
        ASSERT_EQ(s != nullptr, c.opens);
        if (!s) continue;
        if (c.direction == 'r') {
            char buf[8];
            // A stream works in one direction; the other call is refused with -2 and leaves the
            // stream usable, as the next call shows.
            EXPECT_EQ(CompWrite(s, "x", 1), -2);
            EXPECT_EQ(CompRead(s, buf, sizeof buf), 3);
            EXPECT_EQ(CompClose(s), 0);
            continue;
        }
        char buf[8];
        EXPECT_EQ(CompRead(s, buf, sizeof buf), -2);
        ASSERT_EQ(CompWrite(s, data.data(), static_cast<uint32_t>(data.size())), static_cast<int32_t>(data.size()));
        ASSERT_EQ(CompClose(s), 0);
        Bytes file = ReadFile(path);
        // Strips the 10-byte header and the 8-byte trailer, leaving the deflate data alone.
        Bytes payload(file.begin() + 10, file.end() - 8);
        if (c.level == 0) {
            // Stored blocks: their split depends on how the input was fed, so check that the data
            // went in uncompressed and comes back whole.
            EXPECT_GT(payload.size(), data.size());
            EXPECT_EQ(ReadAll(path).data, data);
        } else {
            // The same zlib settings must give the same bytes, so this proves that level and
            // strategy from the mode string reached the compressor.
            EXPECT_EQ(payload, RawDeflate(data, c.level, c.strategy));
        }
    }
    EXPECT_EQ(CompOpen("", "w"), nullptr);
}

TEST_F(CompIOTest, EmptyContainerAndOverwritingALongerFile) {
    std::string path = dir / "e.comp";
    // The old file is much longer than the new one, so leftover bytes would show in the comparison
    // if opening did not cut it.
    WriteFile(path, RandomBytes(100000, 1));
    TCompStream* s = CompOpen(path, "w");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(CompClose(s), 0);
    Bytes file = ReadFile(path);
    Bytes expected = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
    Bytes empty = RawDeflate({}, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY);
    expected.insert(expected.end(), empty.begin(), empty.end());
    // The CRC and the length of empty data are both zero, which makes the trailer eight zero
    // bytes. The deflate part before it is not empty, as even no data needs a closing block.
    expected.insert(expected.end(), 8, 0);
    // The header tail may carry bytes of a container read earlier in this process.
    std::copy(file.begin() + 4, file.begin() + 10, expected.begin() + 4);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(ReadAll(path).data, Bytes{});
}

TEST_F(CompIOTest, HeaderTailOfTheLastReadContainerIsCarriedIntoTheNextWritten) {
    MemberSpec spec;
    uint8_t tail[6] = {1, 2, 3, 4, 5, 6};
    std::copy(tail, tail + 6, spec.tail);
    WriteFile(dir / "in.gz", MakeMember(ToBytes("abc"), spec));
    // This read is what stores the tail: bytes 4 to 9 of the header are remembered beyond the
    // stream and show up in the next container written.
    ASSERT_EQ(ReadAll(dir / "in.gz").data, ToBytes("abc"));
    WriteContainer(dir / "out.gz", ToBytes("xyz"));
    Bytes file = ReadFile(dir / "out.gz");
    EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 10), Bytes(tail, tail + 6));
}

TEST_F(CompIOTest, HeaderTailIsZeroBeforeAnyContainerIsRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing read yet
    std::string path = dir / "fresh.gz";
    // The child runs the fixture again, with a folder of its own that exiting would leave behind.
    EXPECT_EXIT(
        {
            int status = 1;
            try {
                TCompStream* s = CompOpen(path, "w");
                CompWrite(s, "data", 4);
                CompClose(s);
                Bytes file = ReadFile(path);
                // The parent expects exit code 0. A tail that is not zero gives 1 and an exception
                // gives 2, so neither can pass for success.
                status = Bytes(file.begin() + 4, file.begin() + 10) == Bytes(6, 0) ? 0 : 1;
            } catch (...) {
                status = 2;
            }
            std::error_code ec;
            std::filesystem::remove_all(dir.Path(), ec);
            std::exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CompIOTest, LongPathsAreTakenWhole) {
    std::string deep = dir.Path();
    while (deep.size() < 200) {
        // Each folder name is 25 characters, well below the usual limit for a single name, so it
        // is the whole path that gets long.
        deep += "/a-rather-long-folder-name";
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    std::string path = deep + "/container-with-a-long-name.comp";
    ASSERT_GT(path.size(), 79u);
    Bytes data = TextBytes(1000);
    WriteContainer(path, data);
    EXPECT_EQ(ReadAll(path).data, data);
    size_t entries = 0;
    // Reading the data back would also succeed if writer and reader shortened the path in the same
    // way. Listing the folder rules that out: it must hold exactly one entry, under the full name.
    for (const auto& e : std::filesystem::directory_iterator(deep)) {
        ++entries;
        EXPECT_EQ(e.path().string(), path);
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(CompIOTest, ReadOnlyContainerCanBeRead) {
    Bytes data = TextBytes(5000);
    std::string path = dir / "ro.gz";
    WriteContainer(path, data);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // Root may open a file whatever its mode bits say, so the check means something only without
    // those rights. The result tells a refused open, 1, from wrong data, 2.
    int rc = RunUnprivileged([&] {
        TCompStream* s = CompOpen(path, "r");
        if (!s) return 1;
        Bytes buf(10000);
        int32_t n = CompRead(s, buf.data(), 10000);
        int closed = CompClose(s);
        return n == 5000 && closed == 0 && Bytes(buf.begin(), buf.begin() + n) == data ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(CompIOTest, OpeningFailures) {
    EXPECT_EQ(CompOpen(dir / "missing.gz", "r"), nullptr);
    EXPECT_EQ(CompOpen(dir.Path(), "r"), nullptr) << "a folder is no container";
    EXPECT_EQ(CompOpen(dir / "no-folder/x.gz", "w"), nullptr);
    // A null stream is answered with an error code, or false, so callers may pass on the result of
    // a failed open.
    EXPECT_EQ(CompClose(nullptr), Z_STREAM_ERROR);
    EXPECT_EQ(CompRead(nullptr, nullptr, 0), Z_STREAM_ERROR);
    EXPECT_EQ(CompWrite(nullptr, nullptr, 0), Z_STREAM_ERROR);
    EXPECT_FALSE(CompIsCompressed(nullptr));
}

// Once a block could not be written the container is incomplete: later writes take nothing and
// closing fails, even when the file could be written again.
TEST_F(CompIOTest, AShortWriteStaysAnError) {
    Bytes data = RandomBytes(200000, 12);
    std::string path = dir / "short.gz";
    TCompStream* s = CompOpen(path, "w");
    ASSERT_NE(s, nullptr);
    {
        // The limit ends with this block, so the calls after it run on a file that could grow
        // again. Random data stays near 200000 bytes when compressed, far above 20000, so the
        // write is sure to hit the limit.
        FileSizeLimit limit(20000);
        EXPECT_LT(CompWrite(s, data.data(), static_cast<uint32_t>(data.size())), static_cast<int32_t>(data.size()));
    }
    // The stream remembers the failure: accepting more data would leave a hole in the middle of
    // the container.
    EXPECT_EQ(CompWrite(s, data.data(), 1000), 0);
    EXPECT_EQ(CompClose(s), Z_ERRNO);
    EXPECT_NE(Shell("gzip -t '" + path + "' 2>/dev/null"), 0);
}

// Writing to this device fails for lack of space. The header goes out while opening, so the
// failure comes from CompOpen, as an exception and not as a null stream.
TEST_F(CompIOTest, HeaderWriteErrorRaises) { EXPECT_THROW(CompOpen("/dev/full", "w"), EInOutError); }

// Finishing the stream reports a failed write through its result, whatever the error, and never
// raises: here the reader of a FIFO has gone (EPIPE), which is no full disk.
TEST_F(CompIOTest, FailedWriteWhileFinishingIsAResultNotAnException) {
    std::string path = dir / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The reader comes first because opening a FIFO without one for writing is refused. With
    // O_NONBLOCK this end opens at once, although there is no writer yet.
    int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A write to a FIFO without a reader raises SIGPIPE, which would end the test program.
    // Ignoring it turns the failure into an EPIPE error; the old handler is put back at the end.
    void (*oldPipe)(int) = std::signal(SIGPIPE, SIG_IGN);
    TCompStream* s = CompOpen(path, "w");
    ASSERT_NE(s, nullptr);
    uint8_t header[10];
    // Takes the header that opening has already sent. The reader then closes, so the next write to
    // reach the FIFO must fail.
    EXPECT_EQ(::read(reader, header, sizeof header), 10);
    ::close(reader);
    EXPECT_EQ(CompWrite(s, "abc", 3), 3);  // still inside the compressor
    int32_t closed = 0;
    // Closing flushes the three bytes held back so far, and that is the write that fails.
    EXPECT_NO_THROW(closed = CompClose(s));
    EXPECT_EQ(closed, Z_ERRNO);
    std::signal(SIGPIPE, oldPipe);
}

}  // namespace

namespace {

// Neither reading nor writing ever waits at the open: a FIFO or a device in place of a container
// is refused for reading (it could block or never end) and a FIFO without a reader for writing.
TEST_F(CompIOTest, SpecialFilesAreRefusedWithoutBlocking) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(CompOpen(fifo, "r"), nullptr) << "no writer";
    EXPECT_EQ(CompOpen(fifo, "w"), nullptr) << "no reader";
    // With the other end open, a read would wait for data that never comes.
    const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    // The descriptor is open for both reading and writing, so this process acts as the missing
    // writer and the FIFO no longer looks abandoned.
    ASSERT_GE(peer, 0);
    EXPECT_EQ(CompOpen(fifo, "r"), nullptr) << "a writer that sends nothing";
    ::close(peer);
    for (const char* device : {"/dev/zero", "/dev/null"}) EXPECT_EQ(CompOpen(device, "r"), nullptr) << device;
    // A link to a regular container is read as that container.
    const std::string real = dir / "real.gz";
    WriteContainer(real, TextBytes(100));
    ASSERT_EQ(::symlink(real.c_str(), (dir / "link.gz").c_str()), 0);
    TCompStream* s = CompOpen(dir / "link.gz", "r");
    ASSERT_NE(s, nullptr);
    Bytes buf(200);
    EXPECT_EQ(CompRead(s, buf.data(), 200), 100);
    EXPECT_EQ(CompClose(s), 0);
}

// A run broken off: what was written never reads as a whole container.
TEST_F(CompIOTest, AnAbandonedContainerIsNoValidContainer) {
    // The sizes cover a container with nothing written, one with little data and one large enough
    // that part of it has reached the file before it is given up.
    for (size_t size : {size_t{0}, size_t{1000}, size_t{300000}}) {
        SCOPED_TRACE(size);
        const std::string path = dir / ("abandoned" + std::to_string(size) + ".gz");
        TCompStream* s = CompOpen(path, "w");
        ASSERT_NE(s, nullptr);
        const Bytes data = RandomBytes(size, 5);
        if (size != 0) {
            ASSERT_EQ(CompWrite(s, data.data(), static_cast<uint32_t>(size)), static_cast<int32_t>(size));
        }
        // The same code comes back for each size and for null below, so the result does not tell
        // whether anything had been written.
        EXPECT_EQ(CompAbandon(s), Z_STREAM_ERROR);
        EXPECT_NE(Shell("gzip -t '" + path + "' 2>/dev/null"), 0);
        TCompStream* r = CompOpen(path, "r");
        ASSERT_NE(r, nullptr);
        // One byte more than the data, so the read has to run on to the end of the file. Its
        // result is ignored, because the verdict comes from the close.
        Bytes buf(size + 1);
        CompRead(r, buf.data(), static_cast<uint32_t>(buf.size()));
        EXPECT_NE(CompClose(r), 0);
    }
    EXPECT_EQ(CompAbandon(nullptr), Z_STREAM_ERROR);
}

TEST_F(CompIOTest, ConsumedBytesReachTheFileSize) {
    const Bytes data = RandomBytes(100000, 7);
    const std::string path = dir / "c.gz";
    WriteContainer(path, data);
    const int64_t size = static_cast<int64_t>(ReadFile(path).size());
    TCompStream* s = CompOpen(path, "r");
    ASSERT_NE(s, nullptr);
    Bytes buf(16384);
    int64_t last = CompBytesConsumed(s);
    EXPECT_GE(last, 10) << "the header is consumed at opening";
    for (;;) {
        int32_t n = CompRead(s, buf.data(), static_cast<uint32_t>(buf.size()));
        if (n <= 0) break;
        const int64_t now = CompBytesConsumed(s);
        // The count follows the compressed file, not the inflated data. It may stand still between
        // reads but must not fall or pass the file size, which makes it usable for showing
        // progress.
        EXPECT_GE(now, last);
        EXPECT_LE(now, size);
        last = now;
    }
    // The end of the data includes the trailer, so the count has to reach the last byte of the
    // file.
    EXPECT_EQ(CompBytesConsumed(s), size);
    EXPECT_EQ(CompClose(s), 0);
}

}  // namespace

namespace {

// A container on a file the caller opened: the file holds the container alone, and the caller's
// descriptor stays open for it to close.
TEST_F(CompIOTest, AContainerOnTheCallersDescriptor) {
    const std::string path = dir / "fd.gz";
    // Old content longer than the new container, with the offset then moved to 100. The stream
    // must both cut the file and start at its beginning, or gzip would find stray bytes around the
    // member.
    WriteFile(path, RandomBytes(50000, 5));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    TCompStream* s = CompOpenDescriptor(fd, path, "w");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(CompWrite(s, "abc", 3), 3);
    ASSERT_EQ(CompClose(s), 0);
    // F_GETFD gives -1 on a closed descriptor, so getting the flag back shows that closing the
    // stream left the descriptor open and its close-on-exec setting intact.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "still open";
    EXPECT_EQ(Shell("gzip -t '" + path + "'"), 0) << "the container alone, from the start";
    // Writing left the offset at the end of the container, so it is set back before the same
    // descriptor is used for reading.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    s = CompOpenDescriptor(fd, path, "r");
    ASSERT_NE(s, nullptr);
    Bytes buf(10);
    EXPECT_EQ(CompRead(s, buf.data(), 10), 3);
    EXPECT_EQ(CompClose(s), 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(CompOpenDescriptor(-1, path, "r"), nullptr);
}

}  // namespace
