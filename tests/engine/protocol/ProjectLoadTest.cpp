// Loading a registered project for a download: the store lookup, the file
// checks and the images kept from one load to the next.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EngineFixture.h"

namespace {

using fixtures::MakeProject;
using fixtures::Pattern;
using fixtures::ProjectFile;

class ProjectLoad : public EngineTest {
protected:
    // LoadProject is called directly and reads a file, so these tests need no open port.
    bool SearchAtStart() override { return false; }

    // Goes past the exported functions straight to the form, which fills code and text by
    // reference. The header lands in the fixture's one member, so a test that loads several times
    // sees it reused.
    Answer Load(const std::string& name) {
        Answer a;
        KForm->LoadProject(name, header, a.code, a.text);
        return a;
    }
    TProjectHeader header;
};

TEST_F(ProjectLoad, ImagesAndHeaderOfAValidFile) {
    ProjectFile p = MakeProject("Motor", Pattern(1500), Pattern(300, 9));
    p.SetFlashSize(8192);
    AddProject(p, "Motor.encr");
    const Answer a = Load("motor");  // case ignored
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, "");
    EXPECT_TRUE(std::equal(header.Bytes.begin(), header.Bytes.end(), p.header.begin()));
    EXPECT_EQ(KForm->Protocol().FlashLength(), 1500);
    // The buffer takes its size from FlashSize and not from the image: 8192 + 1 = 8193 bytes. The
    // image fills the first 1500, and the remaining 6693 must read 0xFF.
    ASSERT_EQ(KForm->Protocol().FlashImage().size(), 8193u);
    EXPECT_TRUE(std::equal(p.flash.begin(), p.flash.end(), KForm->Protocol().FlashImage().begin()));
    EXPECT_TRUE(std::all_of(KForm->Protocol().FlashImage().begin() + 1500, KForm->Protocol().FlashImage().end(),
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(KForm->Protocol().EepromLength(), 300);
    EXPECT_EQ(KForm->Protocol().EepromImage(), p.eeprom);
}

TEST_F(ProjectLoad, NameLookup) {
    AddProject(MakeProject("Motor", Pattern(10), {}), "Motor.encr");
    struct Case {
        const char* name;
        TResultCode code;
        const char* text;
    };
    // The lookup goes by the name without its extension, in any case, so "MOTOR" matches and
    // "Motor.encr" does not. The long text belongs to a name the store does not know; a known name
    // whose file cannot be used gives the short "file not found" checked in the next test.
    const Case cases[] = {
        {"Motor", rcOk, ""},
        {"MOTOR", rcOk, ""},
        {"Motor.encr", rcFileNotFound, "File not found (Add File to Project?)"},
        {"Pump", rcFileNotFound, "File not found (Add File to Project?)"},
        {"", rcFileNotFound, "File not found (Add File to Project?)"},
    };
    for (const Case& c : cases) {
        const Answer a = Load(c.name);
        EXPECT_EQ(a.code, c.code) << c.name;
        EXPECT_EQ(a.text, c.text) << c.name;
    }
}

TEST_F(ProjectLoad, FileGoneOrNotAContainer) {
    const std::string path = AddProject(MakeProject("Motor", Pattern(10), {}), "Motor.encr");
    // The project stays registered and its content valid; only the signature passed to the writer
    // differs, so the refusal must come from that.
    ASSERT_TRUE(fixtures::WriteProject(path, MakeProject("Motor", Pattern(10), {}), fixtures::kGzipSignature));
    Answer a = Load("Motor");
    EXPECT_EQ(a.code, rcFileNotFound);
    EXPECT_EQ(a.text, "file not found");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    a = Load("Motor");
    EXPECT_EQ(a.code, rcFileNotFound);
    EXPECT_EQ(a.text, "file not found");
}

// Each case changes a valid project after registration (which accepts 428 only).
struct FileCase {
    const char* what;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*change)(ProjectFile&);
    TResultCode code;
    const char* text;
};

// Versions 428 to 438 load, and the two neighbours fail with different texts. A length of 0 or
// below is refused for Flash but accepted for EEPROM. In "Flash above FlashSize + 1" the image has
// 2000 bytes and FlashSize becomes 1998, so the buffer of 1999 is one short. 0xFFFFFFFF + 1 would
// wrap to 0 in 32 bits. The last case leaves 99 EEPROM bytes where the header announces 100.
const FileCase kFileCases[] = {
    {"version 428", [](ProjectFile&) {}, rcOk, ""},
    {"version 438", [](ProjectFile& p) { p.SetVersion(438); }, rcOk, ""},
    {"version 427", [](ProjectFile& p) { p.SetVersion(427); }, rcFileError, "old file version"},
    {"version 439", [](ProjectFile& p) { p.SetVersion(439); }, rcFileError, "file version error"},
    {"Flash 131072",
     [](ProjectFile& p) {
         p.flash = Pattern(131072);
         p.SetFlashLength(131072);
         p.SetFlashSize(131071);  // the buffer of FlashSize + 1 holds it exactly
     },
     rcOk, ""},
    {"Flash 131073",
     [](ProjectFile& p) {
         p.flash = Pattern(131073);
         p.SetFlashLength(131073);
         // Leaves room for 262144 bytes, so that the refusal comes from the length limit, one byte
         // above the case before, and not from a small buffer.
         p.SetFlashSize(262143);
     },
     rcFileError, "file corrupted"},
    {"Flash 0", [](ProjectFile& p) { p.SetFlashLength(0); }, rcFileError, "file corrupted"},
    {"Flash negative", [](ProjectFile& p) { p.SetFlashLength(-5); }, rcFileError, "file corrupted"},
    {"EEPROM 0", [](ProjectFile& p) { p.SetEepromLength(0); }, rcOk, ""},
    {"EEPROM negative", [](ProjectFile& p) { p.SetEepromLength(-1); }, rcOk, ""},
    // The layout has no room for these; they must not read or write beyond a buffer.
    {"Flash above FlashSize + 1", [](ProjectFile& p) { p.SetFlashSize(p.flash.size() - 2); }, rcFileError,
     "file corrupted"},
    {"FlashSize too large", [](ProjectFile& p) { p.SetFlashSize(0xFFFFFFFFu); }, rcFileError, "file corrupted"},
    {"EEPROM above 65535",
     [](ProjectFile& p) {
         p.eeprom = Pattern(65536);
         p.SetEepromLength(65536);
     },
     rcFileError, "file corrupted"},
    {"EEPROM image cut short", [](ProjectFile& p) { p.eeprom.pop_back(); }, rcFileError, "file corrupted"},
};

TEST_F(ProjectLoad, FileChecks) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.what);
        // Built anew in each round, so that the change of one case does not carry over into the
        // next.
        ProjectFile p = MakeProject("Motor", Pattern(2000), Pattern(100, 3));
        const std::string path = Path("Motor.encr");
        // Only the first round registers, with the project still unchanged. Later rounds find the
        // name in the store and just overwrite the file, which is how versions that registration
        // would refuse get to the load.
        if (KForm->FindProject("Motor") < 0) AddProject(p, "Motor.encr");
        c.change(p);
        ASSERT_TRUE(fixtures::WriteProject(path, p));
        const Answer a = Load("Motor");
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.text, c.text);
        // A refused case has no images of its own to compare. In the accepted ones the header's
        // Flash length equals the size of p.flash.
        if (a.code == rcOk) {
            EXPECT_EQ(KForm->Protocol().FlashLength(), static_cast<int32_t>(p.flash.size()));
            EXPECT_TRUE(std::equal(p.flash.begin(), p.flash.end(), KForm->Protocol().FlashImage().begin()));
        }
    }
}

TEST_F(ProjectLoad, PayloadCutShort) {
    const ProjectFile p = MakeProject("Motor", Pattern(2000), {});
    const std::string path = AddProject(p, "Motor.encr");
    const std::vector<uint8_t> full = p.Payload();
    // Without an EEPROM image the Flash image is the last thing read: 201 + 2000 bytes.
    for (size_t length : {size_t{0}, size_t{5}, size_t{199}, size_t{200}, size_t{2200}}) {
        SCOPED_TRACE(length);
        // 199 and 200 end inside the 201 bytes that come before the image, and 2200 lacks only the
        // image's last byte.
        ASSERT_TRUE(fixtures::WriteContainer(path, std::vector<uint8_t>(full.begin(), full.begin() + length)));
        const Answer a = Load("Motor");
        EXPECT_EQ(a.code, rcFileError);
        EXPECT_EQ(a.text, "file corrupted");
    }
    // One byte more than the longest refused length, which shows that the cut alone caused the
    // refusals.
    ASSERT_TRUE(fixtures::WriteContainer(path, std::vector<uint8_t>(full.begin(), full.begin() + 2201)));
    EXPECT_EQ(Load("Motor").code, rcOk);
}

// The images live in the protocol object and outlast a load, so each step here builds on what the
// step before left behind; the steps cannot be reordered.
TEST_F(ProjectLoad, ImagesKeptOrReplaced) {
    const ProjectFile first = MakeProject("First", Pattern(3000, 1), Pattern(64, 2));
    AddProject(first, "First.encr");
    ProjectFile second = MakeProject("Second", Pattern(700, 5), Pattern(10, 6));
    const std::string secondPath = AddProject(second, "Second.encr");
    ASSERT_EQ(Load("First").code, rcOk);

    // A version refusal leaves the images of the project loaded before.
    ProjectFile bad = second;
    bad.SetVersion(439);
    ASSERT_TRUE(fixtures::WriteProject(secondPath, bad));
    EXPECT_EQ(Load("Second").code, rcFileError);
    // Still First's 3000 bytes: the version is checked before either image is touched.
    EXPECT_EQ(KForm->Protocol().FlashLength(), 3000);
    EXPECT_TRUE(std::equal(first.flash.begin(), first.flash.end(), KForm->Protocol().FlashImage().begin()));
    EXPECT_EQ(KForm->Protocol().EepromImage(), first.eeprom);

    // The next good load replaces both images completely.
    ASSERT_TRUE(fixtures::WriteProject(secondPath, second));
    ASSERT_EQ(Load("Second").code, rcOk);
    EXPECT_EQ(KForm->Protocol().FlashLength(), 700);
    // FlashSize + 1 again, here 1024 + 1, so nothing of First's longer image remains behind the
    // 700 bytes.
    EXPECT_EQ(KForm->Protocol().FlashImage().size(), 1025u);
    EXPECT_TRUE(std::equal(second.flash.begin(), second.flash.end(), KForm->Protocol().FlashImage().begin()));
    EXPECT_EQ(KForm->Protocol().EepromImage(), second.eeprom);

    // A refused Flash length leaves no Flash image; an EEPROM-less project then leaves none either.
    bad = second;
    bad.SetFlashLength(0);
    ASSERT_TRUE(fixtures::WriteProject(secondPath, bad));
    EXPECT_EQ(Load("Second").code, rcFileError);
    EXPECT_TRUE(KForm->Protocol().FlashImage().empty());
    // The Flash length is refused before the EEPROM image is touched, so the one from the last
    // good load is still there. After such a refusal the two images no longer belong together.
    EXPECT_EQ(KForm->Protocol().EepromImage(), second.eeprom);
    bad = second;
    // Image and header length change together; a header still announcing 10 bytes would make the
    // file count as cut short.
    bad.eeprom.clear();
    bad.SetEepromLength(0);
    ASSERT_TRUE(fixtures::WriteProject(secondPath, bad));
    EXPECT_EQ(Load("Second").code, rcOk);
    EXPECT_EQ(KForm->Protocol().EepromLength(), 0);
    EXPECT_TRUE(KForm->Protocol().EepromImage().empty());
}

}  // namespace

namespace {

// A registered project file replaced by a FIFO: the load refuses it at once
// (a read would wait for a writer), and a download leaves download mode.
TEST_F(ProjectLoad, AFifoInPlaceOfTheFileIsNotFound) {
    const std::string path = AddProject(MakeProject("Motor", Pattern(10), {}), "Motor.encr");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // mkfifo fails on a path that exists, hence the unlink before it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    for (bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "with a silent writer" : "without a writer");
        // Opened for reading and writing, a FIFO has a writer at once without waiting for a peer
        // on Linux. Nothing is ever written, so a load that tried to read would hang. A peer of -1
        // means the round runs without a writer.
        const int peer = writer ? ::open(path.c_str(), O_RDWR | O_NONBLOCK) : -1;
        const Answer a = Load("Motor");
        if (peer >= 0) ::close(peer);
        EXPECT_EQ(a.code, rcFileNotFound);
        EXPECT_EQ(a.text, "file not found");
    }
}

// Keeps the fixture's default search, because a download needs the multiplexer found and the port
// open.
class ProjectLoadDownload : public EngineTest {};

TEST_F(ProjectLoadDownload, AFifoInPlaceOfTheFileEndsDownloadMode) {
    const std::string path = AddProject(MakeProject("Motor", Pattern(100), {}), "Motor.encr");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const Answer a = Download("Motor", kIcp52);
    EXPECT_EQ(a.code, rcFileNotFound);
    EXPECT_EQ(a.text, "file not found");
    EXPECT_FALSE(State::Downloading(*KForm)) << "download mode ended";
    // The FIFO has to go first, as opening it for writing could wait for a reader. The
    // registration is still in place, so rewriting the file is enough for the second download.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(fixtures::WriteProject(path, MakeProject("Motor", Pattern(100), {})));
    EXPECT_EQ(Download("Motor", kIcp52).code, rcOk) << "the programmer is usable again";
}

}  // namespace
