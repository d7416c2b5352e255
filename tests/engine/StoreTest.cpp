// The project store through AddNewFile, DeleteFile and GetFile, and its file
// across loads of the library.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "E2EFixture.h"
#include "ProjectFileBuilder.h"

namespace testlib {
namespace {

// Drives the store of registered projects through the loaded library and compares the answers, the
// list read back by index and the bytes of the store file. A test that needs a particular store
// file writes it before Load, because the list is filled from the file at that point. Unloading
// and loading again shows what was really saved rather than what was held in memory. A failed save
// sends SIGTERM to the process, so the fixture catches that signal and counts it in g_terms, which
// starts at zero for each test.
volatile sig_atomic_t g_terms = 0;
// A signal handler may touch little beyond a volatile sig_atomic_t, so it only counts and leaves
// the checks to the test body.
void OnTerm(int) { g_terms = g_terms + 1; }

class Store : public E2E {
protected:
    void SetUp() override {
        E2E::SetUp();
        struct sigaction sa {};
        sa.sa_handler = OnTerm;
        sigemptyset(&sa.sa_mask);
        // Without this handler the default action of SIGTERM would end the whole test run at the
        // first failed save. The previous action goes to old_ for TearDown.
        sigaction(SIGTERM, &sa, &old_);
        g_terms = 0;
    }
    void TearDown() override {
        // The base teardown runs first, so a SIGTERM raised during it still meets the counting
        // handler and not the restored action.
        E2E::TearDown();
        sigaction(SIGTERM, &old_, nullptr);
    }

    // A sound project file at dir/file whose header name is `headerName`.
    std::string Project(const std::string& file, const std::string& headerName, uint16_t version = 428) {
        const std::string dir = DataDir() + "/projects";
        std::filesystem::create_directories(dir);
        auto p = fixtures::MakeProject(headerName, fixtures::Pattern(64), {1, 2, 3});
        p.SetVersion(version);
        const std::string path = dir + "/" + file;
        // EXPECT and not ASSERT: the fatal macros return without a value and compile only in
        // functions returning void.
        EXPECT_TRUE(fixtures::WriteProject(path, p));
        return path;
    }
    // Passes the path through the C interface and copies the text up to its terminating zero, so
    // the library must end the text on success as well, where it is empty.
    Answer Add(const std::string& path) {
        Answer a;
        char text[CHANLINK_TEXT_SIZE];
        lib.AddNewFile(path.c_str(), &a.code, text);
        a.text = text;
        return a;
    }
    // The argument may be a listed name or a path; DeletionByNameOrPath uses both.
    Answer Delete(const std::string& name) {
        Answer a;
        char text[CHANLINK_TEXT_SIZE];
        lib.DeleteFile(name.c_str(), &a.code, text);
        a.text = text;
        return a;
    }
    std::vector<std::string> List() { return ListProjects(lib); }
    void Reload() {
        // A failed ASSERT here leaves only Reload; the calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(lib.Unload());
        Load();
    }
    // A store file whose text is `text`, packed as the library packs it.
    void WriteStore(const std::string& text, uint16_t signature = fixtures::kEngineSignature) {
        // Tests call this before the first Load, so the directory cannot be taken for granted.
        std::filesystem::create_directories(DataDir() + "/chanlink");
        ASSERT_TRUE(fixtures::WriteContainer(StoreFile(), std::vector<uint8_t>(text.begin(), text.end()), signature));
    }
    // A file that cannot be opened reads as an empty string, not as an error.
    std::string FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    struct sigaction old_ {};
};

// One store text and the names expected from it. The text is a std::string because one case holds
// a zero byte in its middle.
struct LoadCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::string text;
    std::vector<std::string> listed;
};

class StoreLoading : public Store, public ::testing::WithParamInterface<LoadCase> {};

// The store text is pairs of lines, a name and then its path. In OddLineDropped the third line, B,
// has no path after it, so only A is listed.
TEST_P(StoreLoading, LineRules) {
    WriteStore(GetParam().text);
    Load();
    EXPECT_EQ(List(), GetParam().listed);
}

// A line may end in CR LF, LF or CR alone, and the last may have no end at all. StopsAtZero passes
// its length explicitly, because a string built from the bare literal would already stop at the
// zero and the case would test nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoreLoading,
    ::testing::Values(LoadCase{"OddLineDropped", "A\r\n/p/A.encr\r\nB\r\n", {"A"}},
                      LoadCase{"LastLineWithoutEnd", "A\r\n/p/A.encr\r\nB\r\n/p/B.encr", {"A", "B"}},
                      LoadCase{"LoneLineFeeds", "A\n/p/A.encr\nB\n/p/B.encr\n", {"A", "B"}},
                      LoadCase{"LoneCarriageReturns", "A\r/p/A.encr\rB\r/p/B.encr\r", {"A", "B"}},
                      LoadCase{"Empty", "", {}},
                      LoadCase{"StopsAtZero", std::string("A\r\n/p/A.encr\r\n\0B\r\nx\r\n", 20), {"A"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, AStoreUnderAnotherSignatureOrDamagedLoadsEmpty) {
    // The text is a sound pair, so only the signature can be the reason for an empty list.
    WriteStore("A\r\n/p/A.encr\r\n", fixtures::kGzipSignature);
    Load();
    EXPECT_TRUE(List().empty());
    ASSERT_TRUE(lib.Unload());
    std::string bytes = FileBytes(StoreFile());
    bytes.resize(bytes.size() / 2);
    std::ofstream(StoreFile(), std::ios::binary) << bytes;
    Load();
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(Add(Project("A.encr", "A")).code, rcOk) << "the library works normally";
}

TEST_F(Store, RegistersAndKeepsProjectsAcrossLoads) {
    Load();
    // Only the last extension is taken off: Pump.old.encr is listed as Pump.old, and the header
    // must carry that same name.
    const std::string pump = Project("Pump.old.encr", "Pump.old");
    Answer a = Add(pump);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(Add(Project("Motor", "MOTOR")).code, rcOk) << "no extension: the name is whole";
    Reload();
    // The order is that of registration, and the spelling is the file's: Motor, although its
    // header says MOTOR.
    EXPECT_EQ(List(), (std::vector<std::string>{"Pump.old", "Motor"}));
}

TEST_F(Store, DuplicateNamesIgnoreCaseAndLeaveTheFileAlone) {
    Load();
    ASSERT_EQ(Add(Project("Motor.encr", "Motor")).code, rcOk);
    // The second file lies in another directory, so the paths differ and only the names collide.
    std::filesystem::create_directories(DataDir() + "/other");
    auto p = fixtures::MakeProject("MOTOR", fixtures::Pattern(16), {});
    const std::string second = DataDir() + "/other/MOTOR.encr";
    ASSERT_TRUE(fixtures::WriteProject(second, p));
    struct stat before {};
    ASSERT_EQ(stat(StoreFile().c_str(), &before), 0);
    const std::string bytes = FileBytes(StoreFile());
    Answer a = Add(second);
    EXPECT_EQ(a.code, rcAlreadyExists);
    EXPECT_EQ(a.text, "Same file already exists");
    struct stat after {};
    ASSERT_EQ(stat(StoreFile().c_str(), &after), 0);
    // A save that puts a new file in place of the old would change the inode even with equal
    // content, which comparing bytes alone would miss.
    EXPECT_EQ(before.st_ino, after.st_ino) << "not written again";
    EXPECT_EQ(FileBytes(StoreFile()), bytes);
}

// A project file with one thing wrong, and the text that must name it. Version 428 is the accepted
// one, so the name cases use it to get past the version check.
struct RefuseCase {
    const char* name;
    std::string file;
    std::string headerName;
    uint16_t version;
    std::string text;
};

class Refused : public Store, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(Refused, WithCode27) {
    Load();
    const RefuseCase& c = GetParam();
    Answer a = Add(Project(c.file, c.headerName, c.version));
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, c.text);
    EXPECT_TRUE(List().empty());
    // A refused first project must not leave even an empty store file behind.
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
}

// The header is compared with the first fourteen characters of the file's name, here
// Conveyor-Stati. CONVEYOR-STATX differs only in the fourteenth, and Conveyor matches as far as it
// goes but is too short.
INSTANTIATE_TEST_SUITE_P(
    Headers, Refused,
    ::testing::Values(RefuseCase{"Version429", "A.encr", "A", 429, "file version error"},
                      RefuseCase{"Version427", "A.encr", "A", 427, "old file version"},
                      RefuseCase{"NameDiffers", "Conveyor-Station-7.encr", "CONVEYOR-STATX", 428, "file corrupted"},
                      RefuseCase{"NameShort", "Conveyor-Station-7.encr", "Conveyor", 428, "file corrupted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, HeaderNameIsTheFirstFourteenCharactersInAnyCase) {
    Load();
    EXPECT_EQ(Add(Project("Conveyor-Station-7.encr", "CONVEYOR-STATI")).code, rcOk);
    // The first project stays listed after its file is gone: neither the next registration nor the
    // listing drops it.
    std::filesystem::remove(DataDir() + "/projects/Conveyor-Station-7.encr");
    EXPECT_EQ(Add(Project("Conveyor-Station-8.encr", "conveyor-Stati")).code, rcOk);
    EXPECT_EQ(List(), (std::vector<std::string>{"Conveyor-Station-7", "Conveyor-Station-8"}));
}

TEST_F(Store, FilesThatAreNoProjectAreInvalid) {
    Load();
    std::ofstream(DataDir() + "/plain.encr") << "not a container";
    EXPECT_EQ(Add(DataDir() + "/plain.encr").text, "Invalid file");
    EXPECT_EQ(Add(DataDir() + "/missing.encr").text, "Invalid file");
    // A container too short to hold a header.
    ASSERT_TRUE(fixtures::WriteContainer(DataDir() + "/short.encr", std::vector<uint8_t>(120, 0)));
    Answer a = Add(DataDir() + "/short.encr");
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "Invalid file");
    // A line end in the path would break the store's pairs.
    const std::string odd = Project("Odd\nName.encr", "Odd\nName");
    EXPECT_EQ(Add(odd).code, rcFileError);
    EXPECT_TRUE(List().empty());
}

TEST_F(Store, DeletionByNameOrPath) {
    Load();
    for (const char* n : {"A", "B", "C"}) ASSERT_EQ(Add(Project(std::string(n) + ".encr", n)).code, rcOk);
    // No such directory exists; only the last part of the path, without its extension, selects the
    // entry.
    Answer a = Delete(DataDir() + "/elsewhere/B.encr");
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(Call(lib.GetFile, 0).text, "A");
    // Indexes close up after a deletion: C moves from 2 to 1, and 2 becomes the first index
    // without an entry.
    EXPECT_EQ(Call(lib.GetFile, 1).text, "C");
    Answer none = Call(lib.GetFile, 2);
    EXPECT_EQ(none.code, rcNoEntry);
    EXPECT_EQ(none.text, "no entry");

    const std::string bytes = FileBytes(StoreFile());
    a = Delete("Unregistered");
    EXPECT_EQ(a.code, rcNoEntry);
    EXPECT_EQ(a.text, "file not found");
    EXPECT_EQ(FileBytes(StoreFile()), bytes);

    EXPECT_EQ(Delete("a").code, rcOk) << "case ignored";
    EXPECT_EQ(Delete("C").code, rcOk);
    Reload();
    EXPECT_TRUE(List().empty()) << "an empty store file loads as an empty store";
    EXPECT_TRUE(std::filesystem::exists(StoreFile()));
}

// Were .old always cut off as an extension, this call would remove Pump instead, so both are
// registered to tell the two apart.
TEST_F(Store, ANameWithADotIsDeletedByItsListedName) {
    Load();
    ASSERT_EQ(Add(Project("Pump.encr", "Pump")).code, rcOk);
    ASSERT_EQ(Add(Project("Pump.old.encr", "Pump.old")).code, rcOk);
    EXPECT_EQ(Delete("Pump.old").code, rcOk);
    EXPECT_EQ(List(), (std::vector<std::string>{"Pump"})) << "the other project stays";
}

TEST_F(Store, AFailedSaveIsUndoneReportedAndAsksTheHostToEnd) {
    Load();
    ASSERT_EQ(Add(Project("A.encr", "A")).code, rcOk);
    const std::string bytes = FileBytes(StoreFile());
    // The new file beside the store cannot be made.
    const std::string blocker = StoreFile() + "." + std::to_string(getpid()) + ".new";
    // A directory holding the name makes creating a file there fail. The name contains the process
    // id, which is the test's own because the library runs inside it.
    ASSERT_TRUE(std::filesystem::create_directory(blocker));

    Answer a = Add(Project("B.encr", "B"));
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "project store could not be saved");
    EXPECT_EQ(g_terms, 1) << "the termination request reached the process";
    // B was refused because it could not be saved, so it must be gone from memory too, or list and
    // file would disagree.
    EXPECT_EQ(List(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(FileBytes(StoreFile()), bytes) << "the old store survives";

    a = Delete("A");
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "project store could not be saved");
    // Each failed save sends its own request: one for the addition, one for the deletion.
    EXPECT_EQ(g_terms, 2);
    EXPECT_EQ(List(), (std::vector<std::string>{"A"}));

    std::filesystem::remove(blocker);
    EXPECT_EQ(Add(Project("B.encr", "B")).code, rcOk);
    Reload();
    EXPECT_EQ(List(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Store, AStoreThatIsNoFileStartsEmptyAndRefusesChanges) {
    // Creates a directory at the store file's own path, so it can be neither read nor replaced as
    // a file.
    std::filesystem::create_directories(StoreFile());
    Load();
    EXPECT_TRUE(List().empty());
    Answer a = Add(Project("A.encr", "A"));
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "project store could not be saved");
    EXPECT_EQ(g_terms, 1);
    EXPECT_TRUE(List().empty());
}

TEST_F(Store, AFullStoreRefusesFurtherProjects) {
    Load();
    // Long paths through "./" fill the store quickly; PATH_MAX still holds each.
    std::string pad;
    // Adds 3800 characters that do not change where the path leads. A hundred such entries already
    // exceed 380,000 characters, so the limit comes within the 200 attempts.
    for (int i = 0; i < 1900; ++i) pad += "./";
    int added = 0;
    Answer last;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "P" + std::to_string(i);
        // The returned path is not used: the file is registered below through the padded spelling
        // of the same path.
        Project(name + ".encr", name);
        last = Add(DataDir() + "/projects/" + pad + name + ".encr");
        if (last.code != rcOk) break;
        ++added;
    }
    EXPECT_EQ(last.code, rcFileError);
    EXPECT_EQ(last.text, "project store full");
    EXPECT_GT(added, 100);
    EXPECT_EQ(g_terms, 0) << "a refusal is no failed save";
    Reload();
    // The refused project left no trace, and those accepted before it all fit in a file that loads
    // again.
    EXPECT_EQ(static_cast<int>(List().size()), added);
}

}  // namespace
}  // namespace testlib
