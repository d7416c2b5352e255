// The project store through AddNewFile, DeleteFile and GetFile, and its file
// across loads of the library.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "E2EFixture.h"
#include "ProjectFileBuilder.h"
#include "Unprivileged.h"

namespace testlib {
namespace {

// Calls the loaded library's entry points and checks both their answers and what lies on disk: the
// store file's bytes, inode and mode, and the names beside it. The Store fixture writes project
// and store files, changes the store through the library and often loads the library again, so
// that the list has to come from the file. Other programs are forked children, which synchronise
// through pipes or report the step that failed as their exit code. This counter, raised by the
// SIGTERM handler, shows whether a failed save signalled the host; its type is one that a signal
// handler may write.
volatile sig_atomic_t g_terms = 0;
// Only counts, so a SIGTERM ends up as a failed expectation instead of ending the test run.
void OnTerm(int) { g_terms = g_terms + 1; }

// What the process writes to its standard error while the object lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself rather than a stream, so that output written straight to the
    // descriptor is caught too. The flush first sends earlier text to the real standard error.
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() {
        // Must come before the file is closed, so that descriptor 2 points to the real standard
        // error again. After Lines it does nothing.
        Restore();
        if (file_) std::fclose(file_);
    }
    // Ends the capture and gives the lines written.
    std::vector<std::string> Lines() {
        Restore();
        std::vector<std::string> lines;
        // Descriptor 2 was a duplicate of this file's descriptor and shared its offset, so the
        // writes left the position at the end.
        std::rewind(file_);
        // Each entry keeps its newline. A line longer than 4095 characters would come out as
        // several entries, which matters to tests that count lines.
        char buf[4096];
        while (std::fgets(buf, sizeof buf, file_)) lines.emplace_back(buf);
        return lines;
    }

private:
    // Runs from both Lines and the destructor; the saved descriptor is set to -1 afterwards, so
    // the second call returns at once.
    void Restore() {
        if (saved_ < 0) return;
        // Flushed while descriptor 2 still leads to the file, or buffered text would land on the
        // real standard error.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// Follows links and keeps the permission bits with setuid, setgid and sticky. A file that cannot
// be examined also gives 0, so a caller that expects mode 0 must know that the file exists.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs fn in a forked child that has become nobody when the tests run as root
// (root reads every file); the folder tree is given to nobody first. fn's
// result, 125 when the privileges could not be dropped, -1 on an abnormal end.
int AsNobody(const std::string& tree, const std::function<int()>& fn) {
    // Empties the stdio buffers before the fork, so the child holds no copy of pending output that
    // could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    // The child leaves only through _exit, so it never returns into gtest or runs the parent's
    // exit handlers. Its result is cut to 0 to 127.
    if (pid == 0) {
        if (::geteuid() == 0) {
            // Ownership changes while the process is still root. lchown changes a link itself and
            // not its target, and the tree's top folder follows separately because the iterator
            // does not yield it.
            for (const auto& e : std::filesystem::recursive_directory_iterator(tree))
                (void)::lchown(e.path().c_str(), 65534, 65534);
            (void)::chown(tree.c_str(), 65534, 65534);
            // The group goes first: once the user is no longer root, the group could not be
            // changed. The last check makes sure that root is really gone.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::geteuid() == 0) ::_exit(125);
        }
        ::_exit(fn() & 0x7F);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

// Adds project and store files to the end-to-end fixture, and a SIGTERM handler that is in place
// for the whole test. The library is not loaded in SetUp, so a test can prepare the store file
// first.
class Store : public E2E {
protected:
    void SetUp() override {
        E2E::SetUp();
        struct sigaction sa {};
        sa.sa_handler = OnTerm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, &old_);
        // The counter is global and would otherwise carry over from the test before.
        g_terms = 0;
    }
    void TearDown() override {
        // The base class is torn down first, while the handler is still in place, so a SIGTERM
        // during that step would not end the test run.
        E2E::TearDown();
        sigaction(SIGTERM, &old_, nullptr);
    }

    // A sound project file at dir/file whose header name is `headerName`.
    std::string Project(const std::string& file, const std::string& headerName, uint16_t version = 428) {
        const std::string dir = DataDir() + "/projects";
        std::filesystem::create_directories(dir);
        auto p = fixtures::MakeProject(headerName, fixtures::Pattern(64), {1, 2, 3});
        // 428 is the version the library accepts; 427 and 429 are refused, each with its own text.
        p.SetVersion(version);
        const std::string path = dir + "/" + file;
        EXPECT_TRUE(fixtures::WriteProject(path, p));
        return path;
    }
    // Like Delete and List, this needs a loaded library.
    Answer Add(const std::string& path) { return Call(lib.AddNewFile, path.c_str()); }
    Answer Delete(const std::string& name) { return Call(lib.DeleteFile, name.c_str()); }
    std::vector<std::string> List() { return ListProjects(lib); }
    // Drops what the library holds in memory, so the next List shows what was really saved. A
    // failing ASSERT here leaves only this helper, not the test that called it.
    void Reload() {
        ASSERT_TRUE(lib.Unload());
        Load();
    }
    // A store file whose text is `text`, packed as the library packs it.
    void WriteStore(const std::string& text, uint16_t signature = fixtures::kEngineSignature) {
        // The library may not have run yet, so the folder has to be made here.
        std::filesystem::create_directories(DataDir() + "/chanlink");
        ASSERT_TRUE(fixtures::WriteContainer(StoreFile(), std::vector<uint8_t>(text.begin(), text.end()), signature));
    }
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::string FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A member rather than a test body, because the tests with something planted at the old lock
    // path run it as well.
    void RegisterFromTwoProgramsAtOnce();

    struct sigaction old_ {};
};

struct LoadCase {
    const char* name;
    std::string text;
    std::vector<std::string> listed;
};

class StoreLoading : public Store, public ::testing::WithParamInterface<LoadCase> {};

// The store file is written before the library is loaded, so the list shows how loading splits the
// text.
TEST_P(StoreLoading, LineRules) {
    WriteStore(GetParam().text);
    Load();
    EXPECT_EQ(List(), GetParam().listed);
}

// Lines pair up as name and path, so a lone B at the end is dropped. CR LF, LF and CR each end a
// line, and the last line needs no end. In StopsAtZero the length 20 is given because a plain C
// string would stop at the zero: 14 bytes for A, the zero, then 5 bytes that would form a second
// pair if reading went on.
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
    WriteStore("A\r\n/p/A.encr\r\n", fixtures::kGzipSignature);
    Load();
    EXPECT_TRUE(List().empty());
    // Unloaded before the file is changed, so the damaged bytes are met by a fresh load.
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
    const std::string pump = Project("Pump.old.encr", "Pump.old");
    Answer a = Add(pump);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, "");
    // The header says MOTOR and the file is called Motor. The two match without regard to case,
    // and the list below shows the file's spelling.
    EXPECT_EQ(Add(Project("Motor", "MOTOR")).code, rcOk) << "no extension: the name is whole";
    Reload();
    EXPECT_EQ(List(), (std::vector<std::string>{"Pump.old", "Motor"}));
}

TEST_F(Store, DuplicateNamesIgnoreCaseAndLeaveTheFileAlone) {
    Load();
    ASSERT_EQ(Add(Project("Motor.encr", "Motor")).code, rcOk);
    std::filesystem::create_directories(DataDir() + "/other");
    auto p = fixtures::MakeProject("MOTOR", fixtures::Pattern(16), {});
    // In its own folder, so the path differs as well: the name alone makes it a duplicate.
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
    // A save puts a new file in the old one's place, so even a save of identical content would
    // normally show as another inode.
    EXPECT_EQ(before.st_ino, after.st_ino) << "not written again";
    EXPECT_EQ(FileBytes(StoreFile()), bytes);
}

struct RefuseCase {
    const char* name;
    std::string file;
    std::string headerName;
    uint16_t version;
    std::string text;
};

class Refused : public Store, public ::testing::WithParamInterface<RefuseCase> {};

// The refused project is the first one ever added, so besides the code and text the test can check
// that no store file was made at all.
TEST_P(Refused, WithCode27) {
    Load();
    const RefuseCase& c = GetParam();
    Answer a = Add(Project(c.file, c.headerName, c.version));
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, c.text);
    EXPECT_TRUE(List().empty());
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
}

// The header has to equal the first fourteen characters of the name, here Conveyor-Stati.
// CONVEYOR-STATX differs in the fourteenth character only, and Conveyor matches as far as it goes
// but is too short.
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
    // With its file gone, the first project must still be listed. The second has the same
    // fourteen-character header apart from case, yet is no duplicate, because the full file names
    // differ in the last digit.
    std::filesystem::remove(DataDir() + "/projects/Conveyor-Station-7.encr");
    EXPECT_EQ(Add(Project("Conveyor-Station-8.encr", "conveyor-Stati")).code, rcOk);
    EXPECT_EQ(List(), (std::vector<std::string>{"Conveyor-Station-7", "Conveyor-Station-8"}));
}

// The first two inputs are a file that is no container and a path with nothing there. Both get the
// text that the short container gets.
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
    // No file exists at this path. Only the name it ends in, B, counts.
    Answer a = Delete(DataDir() + "/elsewhere/B.encr");
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(Call(lib.GetFile, 0).text, "A");
    // Indexes start at 0 and have no gaps: with B gone, C moves from 2 to 1, and 2 is past the
    // end.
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

TEST_F(Store, ANameWithADotIsDeletedByItsListedName) {
    Load();
    ASSERT_EQ(Add(Project("Pump.encr", "Pump")).code, rcOk);
    ASSERT_EQ(Add(Project("Pump.old.encr", "Pump.old")).code, rcOk);
    // If .old were cut off as an extension, this would name Pump and remove the wrong project.
    EXPECT_EQ(Delete("Pump.old").code, rcOk);
    EXPECT_EQ(List(), (std::vector<std::string>{"Pump"})) << "the other project stays";
}

TEST_F(Store, AFailedSaveIsUndoneReportedAndLeavesTheHostRunning) {
    Load();
    ASSERT_EQ(Add(Project("A.encr", "A")).code, rcOk);
    const std::string bytes = FileBytes(StoreFile());
    // The new file beside the store cannot be made.
    const std::string blocker = StoreFile() + "." + std::to_string(getpid()) + ".new";
    ASSERT_TRUE(std::filesystem::create_directory(blocker));

    Answer a = Add(Project("B.encr", "B"));
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "project store could not be saved");
    EXPECT_EQ(g_terms, 0) << "no signal: a host without a handler lives on";
    // The project was refused, so it must be gone from the list in memory as well as absent from
    // the file.
    EXPECT_EQ(List(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(FileBytes(StoreFile()), bytes) << "the old store survives";

    a = Delete("A");
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "project store could not be saved");
    EXPECT_EQ(g_terms, 0);
    EXPECT_EQ(List(), (std::vector<std::string>{"A"}));

    // With the obstacle gone the same library instance saves again, so the earlier failures left
    // nothing stuck.
    std::filesystem::remove(blocker);
    EXPECT_EQ(Add(Project("B.encr", "B")).code, rcOk);
    Reload();
    EXPECT_EQ(List(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Store, AStoreThatIsNoFileStartsEmptyAndRefusesChanges) {
    // Makes a folder at the store file's own path, so there is nothing to read at load and nothing
    // that a save could replace.
    std::filesystem::create_directories(StoreFile());
    Load();
    EXPECT_TRUE(List().empty());
    Answer a = Add(Project("A.encr", "A"));
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "project store could not be saved");
    EXPECT_EQ(g_terms, 0);
    EXPECT_TRUE(List().empty());
}

TEST_F(Store, AFullStoreRefusesFurtherProjects) {
    Load();
    // Long paths through "./" fill the store quickly; PATH_MAX still holds each.
    std::string pad;
    // 1900 times two characters makes 3800, which leaves about 290 of Linux's 4096 for the folder
    // and the file name. The store keeps the path as given, so each project takes up that much.
    for (int i = 0; i < 1900; ++i) pad += "./";
    int added = 0;
    Answer last;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "P" + std::to_string(i);
        // The returned path is ignored on purpose: the same file is added through the padded path
        // instead.
        Project(name + ".encr", name);
        last = Add(DataDir() + "/projects/" + pad + name + ".encr");
        if (last.code != rcOk) break;
        ++added;
    }
    // If all 200 were accepted, the last answer would be rcOk and this would fail, so the loop
    // limit cannot pass for a full store.
    EXPECT_EQ(last.code, rcFileError);
    EXPECT_EQ(last.text, "project store full");
    // More than 100 paths of over 3800 characters each means that over 380000 characters of paths
    // fitted.
    EXPECT_GT(added, 100);
    EXPECT_EQ(g_terms, 0) << "a refusal is no failed save";
    // The full store must load back whole, without the project that was refused.
    Reload();
    EXPECT_EQ(static_cast<int>(List().size()), added);
}

// Anything but a regular file given as a project is invalid, and the call
// returns at once: a plain open or read of a FIFO would wait forever.
TEST_F(Store, SpecialFilesAndPathsWithABarAreInvalidProjects) {
    Load();
    const std::string fifo = DataDir() + "/Fifo.encr";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Its header matches its name, so only the bar can be the reason to refuse it. A bar is what
    // separates the fields of a store record.
    const std::string bar = Project("Bar|Name.encr", "Bar|Name");  // a sound project file
    struct Case {
        const char* what;
        std::string path;
        bool writer;  // keep the FIFO's other end open, sending nothing
    };
    // The two FIFO cases block in different ways: without a writer a plain open waits, and with a
    // silent one the read waits. /dev/zero never ends, so reading it to its end would not return.
    const Case cases[] = {
        {"FIFO", fifo, false},
        {"FIFO with a silent writer", fifo, true},
        {"device", "/dev/zero", false},
        {"path with a bar", bar, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On Linux, opening a FIFO for reading and writing does not wait for another end, and it
        // keeps a writer present so that a reader sees no end of file.
        const int peer = c.writer ? ::open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
        const Answer a = Add(c.path);
        if (peer >= 0) ::close(peer);
        EXPECT_EQ(a.code, rcFileError);
        EXPECT_EQ(a.text, "Invalid file");
    }
    EXPECT_TRUE(List().empty());
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
}

TEST_F(Store, AStoreThatIsAFifoLoadsEmptyWithOneLineOnStderr) {
    std::filesystem::create_directories(DataDir() + "/chanlink");
    ASSERT_EQ(::mkfifo(StoreFile().c_str(), 0600), 0);
    const int peer = ::open(StoreFile().c_str(), O_RDWR | O_NONBLOCK);  // a writer that sends nothing
    ASSERT_GE(peer, 0);
    // Only the load runs inside the capture, so the single line expected below was written by it.
    StderrCapture err;
    Load();
    const auto lines = err.Lines();
    ::close(peer);
    EXPECT_TRUE(List().empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(StoreFile()), std::string::npos) << lines[0];
    EXPECT_TRUE(std::filesystem::is_fifo(StoreFile())) << "left as it is";
}

// Names of the kept copies of the store, beside it.
std::vector<std::string> KeptStores(const std::string& folder) {
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("projects.store.damaged-", 0) == 0) kept.push_back(e.path().string());
    }
    return kept;
}

// Each case changes the packed bytes of a sound store in place. A plain function pointer is enough
// because the lambdas capture nothing.
struct DamageCase {
    const char* name;
    void (*damage)(std::string& bytes);
};

class DamagedStore : public Store, public ::testing::WithParamInterface<DamageCase> {};

// A store that cannot be unpacked loads empty, as before, but the save that
// replaces it first keeps it beside the store and says so once.
TEST_P(DamagedStore, IsKeptBesideTheStoreBeforeTheFirstSave) {
    Load();
    ASSERT_EQ(Add(Project("A.encr", "A")).code, rcOk);
    ASSERT_EQ(Add(Project("B.encr", "B")).code, rcOk);
    // The library must be unloaded before the file is damaged, so that the damage is met at a load
    // and not by a running instance.
    ASSERT_TRUE(lib.Unload());
    std::string bytes = FileBytes(StoreFile());
    GetParam().damage(bytes);
    std::ofstream(StoreFile(), std::ios::binary | std::ios::trunc) << bytes;

    StderrCapture err;
    Load();
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(KeptStores(DataDir() + "/chanlink").empty()) << "loading writes nothing";
    // Two saves follow the load, but one copy and one line are expected: the first save replaces
    // the damaged file, and the second finds a sound one.
    EXPECT_EQ(Add(Project("C.encr", "C")).code, rcOk);
    EXPECT_EQ(Add(Project("D.encr", "D")).code, rcOk);
    const auto lines = err.Lines();
    const auto kept = KeptStores(DataDir() + "/chanlink");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(FileBytes(kept[0]), bytes) << "kept as it was";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept as " + kept[0]), std::string::npos) << lines[0];
    Reload();
    // A and B are not recovered; they live on only in the kept copy.
    EXPECT_EQ(List(), (std::vector<std::string>{"C", "D"}));
}

// The flips use XOR with a value other than zero, so the byte changes whatever it was. ZeroLength
// is a file without any bytes and counts as damaged, unlike the Empty case further up, which is a
// sound container holding an empty text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedStore,
    ::testing::Values(DamageCase{"CutShort", [](std::string& b) { b.resize(b.size() - 6); }},
                      DamageCase{"CutToAFewBytes", [](std::string& b) { b.resize(5); }},
                      DamageCase{"FlippedDataByte", [](std::string& b) { b[12] = static_cast<char>(b[12] ^ 0x55); }},
                      DamageCase{"FlippedCrcByte",
                                 [](std::string& b) { b[b.size() - 7] = static_cast<char>(b[b.size() - 7] ^ 1); }},
                      DamageCase{"FlippedSignatureByte", [](std::string& b) { b[1] = static_cast<char>(b[1] ^ 0x80); }},
                      DamageCase{"ZeroLength", [](std::string& b) { b.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, AnUnreadableStoreIsKeptToo) {
    Load();
    ASSERT_EQ(Add(Project("A.encr", "A")).code, rcOk);
    ASSERT_TRUE(lib.Unload());
    const std::string bytes = FileBytes(StoreFile());
    // Written before the change of user, so that the child finds it ready and owned by nobody.
    Project("C.encr", "C");
    ASSERT_EQ(::chmod(StoreFile().c_str(), 0), 0);
    // gtest's ASSERT macros do not work in a lambda that returns a value, and a failure noted in
    // the child would not reach the parent. Each step therefore has its own number, which the
    // message below spells out.
    const int failed = AsNobody(DataDir(), [&] {
        if (!lib.Load()) return 1;
        if (!List().empty()) return 2;
        if (Add(DataDir() + "/projects/C.encr").code != rcOk) return 3;
        const auto kept = KeptStores(DataDir() + "/chanlink");
        // Mode 0 on the kept file shows that its permissions were carried over, although its owner
        // could not read it.
        if (kept.size() != 1 || ModeOf(kept[0]) != 0) return 4;
        lib.Unload();
        if (!lib.Load() || List() != std::vector<std::string>{"C"}) return 5;
        lib.Unload();
        return 0;
    });
    if (failed == 125) GTEST_SKIP() << "running as root and cannot become nobody: root reads every file";
    EXPECT_EQ(failed, 0) << "1 not loaded, 2 not empty, 3 not registered, 4 not kept, 5 not saved";
    const auto kept = KeptStores(DataDir() + "/chanlink");
    ASSERT_EQ(kept.size(), 1u);
    // Made readable again so that the parent can compare the bytes even when the tests do not run
    // as root.
    ASSERT_EQ(::chmod(kept[0].c_str(), 0600), 0);
    EXPECT_EQ(FileBytes(kept[0]), bytes) << "kept as it was";
}

// Two programs on one account change the store at the same time: every
// registration of both survives.
void Store::RegisterFromTwoProgramsAtOnce() {
    // Fifteen registrations from each of two children give thirty distinct names, P0_0 to P1_14.
    constexpr int kEach = 15;
    std::set<std::string> all;
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kEach; ++i) {
            const std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
            Project(name + ".encr", name);
            all.insert(name);
        }
    }
    // The children wait in a read that ends only when no write end is left open. Each child
    // therefore closes its own copy first, or it would wait for itself.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::fflush(nullptr);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            ::close(gate[1]);
            // Loaded before the gate opens, so each program has loaded the store before the other
            // one changes it.
            Chanlink own;
            if (!own.Load()) ::_exit(100);
            char c;
            (void)::read(gate[0], &c, 1);  // both start when the gate opens
            // The number of refusals becomes the exit code. It can be at most 15, so 100 stays
            // free for a failed load.
            int refused = 0;
            for (int i = 0; i < kEach; ++i) {
                const std::string path =
                    DataDir() + "/projects/P" + std::to_string(p) + "_" + std::to_string(i) + ".encr";
                if (Call(own.AddNewFile, path.c_str()).code != rcOk) ++refused;
            }
            own.Unload();
            ::_exit(refused);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);  // opens the gate: both reads end at once
    for (pid_t child : children) {
        int st = 0;
        ASSERT_EQ(::waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0) << "each was told 34 for every registration";
    }
    Load();
    const auto listed = List();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), all);
    // The set above shows that no name is missing; the count shows that none is listed twice.
    EXPECT_EQ(listed.size(), all.size());
}

TEST_F(Store, TwoProgramsRegisteringAtOnceLoseNothing) { RegisterFromTwoProgramsAtOnce(); }

// A project that another program registered while this one was loaded: listed, and downloaded
// at once, not answered with "File not found (Add File to Project?)".
TEST_F(Store, AProjectRegisteredByAnotherProgramIsListedAndDownloaded) {
    StartSim(1, WithChannels({{0, "icp:6.2"}}));
    Load();
    ASSERT_EQ(Add(Project("X.encr", "X")).code, rcOk);
    EXPECT_EQ(List(), (std::vector<std::string>{"X"}));
    // Only the file is made here. The registration is left to the other program.
    const std::string y = Project("Y.encr", "Y");
    std::fflush(nullptr);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Another program: its own copy of the library, loaded before the change as this one.
        ::_exit(Add(y).code == rcOk ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(other, &st, 0), other);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "registered by the other program";

    // Without a reload, the list must already include what the child added to the file.
    EXPECT_EQ(List(), (std::vector<std::string>{"X", "Y"}));
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    const Answer a = Call(lib.DownloadFile, "Y", 0);
    EXPECT_EQ(a.code, rcOk) << a.text;
}

TEST_F(Store, AStoreThatIsALinkStaysOneAndKeepsItsMode) {
    const std::string real = DataDir() + "/real";
    std::filesystem::create_directories(real);
    std::filesystem::create_directories(DataDir() + "/chanlink");
    // A relative target counts from the folder of the link, so it leads to real/store.bin beside
    // chanlink. The link dangles until the first save, which has to make the file there and not
    // replace the link.
    ASSERT_EQ(::symlink("../real/store.bin", StoreFile().c_str()), 0);  // not made yet
    Load();
    ASSERT_EQ(Add(Project("A.encr", "A")).code, rcOk);
    EXPECT_TRUE(std::filesystem::is_symlink(StoreFile()));
    ASSERT_TRUE(std::filesystem::is_regular_file(real + "/store.bin"));
    // A mode set by hand, so that the next two saves show whether each new file takes over the
    // mode of the one it replaces.
    ASSERT_EQ(::chmod((real + "/store.bin").c_str(), 0640), 0);
    ASSERT_EQ(Add(Project("B.encr", "B")).code, rcOk);
    EXPECT_EQ(Delete("A").code, rcOk);
    EXPECT_TRUE(std::filesystem::is_symlink(StoreFile()));
    EXPECT_EQ(ModeOf(real + "/store.bin"), 0640u);
    Reload();
    EXPECT_EQ(List(), (std::vector<std::string>{"B"}));
}

TEST_F(Store, DeleteFileChangesOnlyTheRegisteredFilesAttributes) {
    Load();
    const std::string registered = Project("A.encr", "A");
    ASSERT_EQ(Add(registered).code, rcOk);
    ASSERT_EQ(::chmod(registered.c_str(), 0444), 0);
    std::filesystem::create_directories(DataDir() + "/other");
    // One file shares the registered project's name in another folder, the other has a name that
    // is not registered at all.
    const std::string sameName = DataDir() + "/other/A.encr", unregistered = DataDir() + "/other/U.encr";
    for (const std::string& f : {sameName, unregistered}) {
        std::ofstream(f) << "x";
        ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
    }
    EXPECT_EQ(Delete(unregistered).code, rcNoEntry);
    EXPECT_EQ(ModeOf(unregistered), 0444u) << "no registered project: no change";
    // Deletion goes by the name in the path, so this removes A although the path is not the
    // registered one. The change of mode must still go to the registered path.
    EXPECT_EQ(Delete(sameName).code, rcOk) << "removes the project A";
    EXPECT_EQ(ModeOf(sameName), 0444u) << "not the registered file";
    EXPECT_EQ(ModeOf(registered), 0644u) << "the registered file is writable again";
}

// A program that kept an old-style lock file, or anything planted where it
// lay, changes nothing: nothing is made through a link, and changes of two
// programs still take turns.
struct PlantCase {
    const char* name;
    void (*plant)(const std::string& at, const std::string& linkTarget);
    bool (*unchanged)(const std::string& at);
};

class PlantedAtTheOldLockPath : public Store, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedAtTheOldLockPath, MakesNothingThroughItAndChangesStillTakeTurns) {
    // The library has not run yet, so the folder must be made before anything can be planted in
    // it.
    std::filesystem::create_directories(DataDir() + "/chanlink");
    // Nothing is ever made at the link's target by the test, so a file there afterwards can only
    // have come through the link.
    const std::string at = StoreFile() + ".lock", linkTarget = DataDir() + "/planted";
    GetParam().plant(at, linkTarget);
    RegisterFromTwoProgramsAtOnce();
    EXPECT_TRUE(GetParam().unchanged(at));
    EXPECT_FALSE(std::filesystem::exists(linkTarget)) << "nothing made through the link";
}

// Each kind is checked to be still what it was, and the folder also to be empty. The link dangles
// on purpose, because opening it to create a file would make its target.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedAtTheOldLockPath,
    ::testing::Values(
        PlantCase{"Fifo", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
                  [](const std::string& at) { return std::filesystem::is_fifo(at); }},
        PlantCase{
            "Folder",
            [](const std::string& at, const std::string&) { ASSERT_TRUE(std::filesystem::create_directory(at)); },
            [](const std::string& at) { return std::filesystem::is_directory(at) && std::filesystem::is_empty(at); }},
        PlantCase{"Link",
                  [](const std::string& at, const std::string& target) {
                      ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
                  },
                  [](const std::string& at) { return std::filesystem::is_symlink(at); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program that holds the lock of a folder from its construction until Release.
class OtherLockHolder {
public:
    // Returns only once the lock is held or the attempt has failed, which Held then tells. One
    // pipe reports the lock to the parent, the other keeps the child alive until Release.
    explicit OtherLockHolder(const std::string& folder) {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        std::fflush(nullptr);
        pid_ = ::fork();
        // The child drops the write end of the release pipe, since its own copy would keep its
        // read from ever ending.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // The lock is taken on the folder itself and not on a file in it. A failure ends the
            // child without a byte written.
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
            (void)::write(ready[1], "l", 1);
            char c;
            (void)::read(release[0], &c, 1);  // until the test closes its end, or ends
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 0;
        // The parent has closed its write end, so if the child ends without the lock this read
        // gives 0 instead of waiting.
        held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    // Ends the child also when an ASSERT leaves the test early.
    ~OtherLockHolder() { Release(); }
    // A copy would close the same descriptor and wait for the same child a second time.
    OtherLockHolder(const OtherLockHolder&) = delete;
    OtherLockHolder& operator=(const OtherLockHolder&) = delete;
    bool Held() const { return held_; }
    // Ends the other program, which releases the lock.
    void Release() {
        // Closing comes before waiting, because the child ends only when this pipe closes. Once
        // the wait returns, the process is gone and its lock with it.
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ > 0) (void)::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        held_ = false;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST_F(Store, ALockHeldElsewhereRefusesChangesWithinItsBoundAndNeverDelaysTheLoad) {
    Load();
    ASSERT_EQ(Add(Project("A.encr", "A")).code, rcOk);
    ASSERT_TRUE(lib.Unload());
    const std::string b = Project("B.encr", "B");
    const std::string bytes = FileBytes(StoreFile());
    // Another program holds the store's folder, and an older one its lock file.
    OtherLockHolder other(DataDir() + "/chanlink");
    ASSERT_TRUE(other.Held());
    // flock locks belong to the open file and not to the process, so this one would also block the
    // library in this same process if it opened and locked the file.
    const int lockFile = ::open((StoreFile() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFile, 0);
    ASSERT_EQ(::flock(lockFile, LOCK_EX | LOCK_NB), 0);
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    };

    auto start = Clock::now();
    Load();
    EXPECT_LT(ms(start), 1900) << "loading takes no lock (a wait for it would take its whole 2 s)";
    EXPECT_EQ(List(), (std::vector<std::string>{"A"}));
    // A loaded machine only lengthens a wait: the lower bound holds however slow it is.
    start = Clock::now();
    Answer a = Add(b);
    // Taken before any check, so that only the call itself is measured.
    auto waited = ms(start);
    EXPECT_GE(waited, 1500) << "waited for the lock for about two seconds";
    EXPECT_LT(waited, 6000) << "about two seconds";
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "project store is in use");
    start = Clock::now();
    a = Delete("A");
    waited = ms(start);
    EXPECT_GE(waited, 1500) << "waited for the lock for about two seconds";
    EXPECT_LT(waited, 6000) << "about two seconds";
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_EQ(a.text, "project store is in use");
    // After both refusals the list and the file are compared with their earlier state, so giving
    // up on the lock must leave no half-made change.
    EXPECT_EQ(List(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(FileBytes(StoreFile()), bytes);

    other.Release();
    // The old lock file is still locked at this point; only the folder's lock has been released.
    EXPECT_EQ(Add(b).code, rcOk) << "the old lock file binds nobody";
    ::close(lockFile);
    Reload();
    EXPECT_EQ(List(), (std::vector<std::string>{"A", "B"}));
}

// A folder that takes no new file, with a store file that could be written:
// the change is refused and the store stays the very file it was.
TEST_F(Store, AReadOnlyFolderRefusesChangesAndLeavesTheStoreAsItWas) {
    Load();
    ASSERT_EQ(Add(Project("A.encr", "A")).code, rcOk);
    ASSERT_TRUE(lib.Unload());
    const std::string b = Project("B.encr", "B"), folder = DataDir() + "/chanlink";
    const std::string bytes = FileBytes(StoreFile());
    struct stat before {};
    ASSERT_EQ(::stat(StoreFile().c_str(), &before), 0);
    const int failed = AsNobody(DataDir(), [&] {
        // Mode 0500 lets the folder be read and entered but takes no new name. The access check
        // makes sure that the file itself stays writable, so a save that fell back to writing in
        // place would succeed and be noticed.
        if (::chmod(folder.c_str(), 0500) != 0 || ::access(StoreFile().c_str(), W_OK) != 0) return 1;
        if (!lib.Load()) return 2;
        const Answer added = Add(b);
        if (added.code != rcFileError || added.text != "project store could not be saved") return 3;
        const Answer deleted = Delete("A");
        if (deleted.code != rcFileError || deleted.text != "project store could not be saved") return 4;
        if (List() != std::vector<std::string>{"A"}) return 5;
        struct stat now {};
        // The same inode shows that the file was not replaced, and the comparison of its bytes
        // that it was not rewritten in place.
        if (::stat(StoreFile().c_str(), &now) != 0 || now.st_ino != before.st_ino) return 6;
        if (FileBytes(StoreFile()) != bytes) return 7;
        if (g_terms != 0) return 8;
        lib.Unload();
        ::chmod(folder.c_str(), 0700);
        return 0;
    });
    if (failed == 125) GTEST_SKIP() << "running as root and cannot become nobody: root writes every folder";
    EXPECT_EQ(failed, 0) << "1 not set up, 2 not loaded, 3 add not refused, 4 delete not refused, 5 list changed, "
                            "6 another file, 7 content changed, 8 signalled";
}

using testplatform::FillUp;
using testplatform::kNoOwnMounts;
using testplatform::WithOwnMounts;

using testplatform::NamesIn;

TEST_F(Store, AFullDiskRefusesChangesAndLeavesTheStoreWhole) {
    // The projects lie outside the folder that gets the small file system, so filling it does not
    // touch them.
    const std::string a = Project("A.encr", "A"), b = Project("B.encr", "B"), folder = DataDir() + "/chanlink";
    std::filesystem::create_directories(folder);
    const int failed = WithOwnMounts([&] {
        // Covers the store's folder with a file system of 64 KiB. If mounting is not allowed, the
        // test is skipped and not failed.
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return kNoOwnMounts;
        if (!lib.Load()) return 1;
        if (Add(a).code != rcOk) return 2;
        const std::string bytes = FileBytes(StoreFile());
        if (!FillUp(folder)) return 3;
        const Answer added = Add(b);
        if (added.code != rcFileError || added.text != "project store could not be saved") return 4;
        // A deletion makes the store shorter but still needs room, because the shorter store is
        // written as a new file too.
        const Answer deleted = Delete("A");
        if (deleted.code != rcFileError || deleted.text != "project store could not be saved") return 5;
        if (FileBytes(StoreFile()) != bytes || List() != std::vector<std::string>{"A"}) return 6;
        // The filler is the test's own. Any other name would be a partly written file that a
        // refused save left behind.
        if (NamesIn(folder) != std::vector<std::string>{"filler", "projects.store"}) return 7;
        if (g_terms != 0) return 8;
        std::filesystem::remove(folder + "/filler");
        if (Add(b).code != rcOk) return 9;
        lib.Unload();
        // Checked inside the lambda because the store lies on the file system mounted there.
        if (!lib.Load() || List() != std::vector<std::string>{"A", "B"}) return 10;
        lib.Unload();
        return 0;
    });
    if (failed == kNoOwnMounts) GTEST_SKIP() << "no mounts of its own (not root): no small file system to fill";
    EXPECT_EQ(failed, 0) << "1 not loaded, 2 not registered, 3 not filled, 4 add not refused, 5 delete not refused, "
                            "6 store changed, 7 something left beside it, 8 signalled, 9 not saved once room was "
                            "made, 10 not kept";
}

TEST_F(Store, SavesWithoutProc) {
    const std::string a = Project("A.encr", "A");
    const int failed = WithOwnMounts([&] {
        // An empty file system over /proc: nothing of it can be reached.
        if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) return kNoOwnMounts;
        // Makes sure that /proc is really covered; otherwise the steps below would prove nothing.
        if (::access("/proc/self", F_OK) == 0) return 1;
        if (!lib.Load()) return 2;
        if (Add(a).code != rcOk) return 3;
        lib.Unload();
        if (!lib.Load() || List() != std::vector<std::string>{"A"}) return 4;
        if (Delete("A").code != rcOk) return 5;
        lib.Unload();
        return 0;
    });
    if (failed == kNoOwnMounts) GTEST_SKIP() << "no mounts of its own (not root): /proc cannot be hidden";
    EXPECT_EQ(failed, 0) << "1 /proc still there, 2 not loaded, 3 not saved, 4 not kept, 5 not deleted";
}

// Programs killed at staggered moments of their saves: every time, the store
// holds what it held before a save or after it, whole.
TEST_F(Store, AKilledSaveLeavesTheOldStoreOrTheNewWhole) {
    const std::string a = Project("A.encr", "A"), x = Project("X.encr", "X"), folder = DataDir() + "/chanlink";
    Load();
    ASSERT_EQ(Add(a).code, rcOk);
    ASSERT_TRUE(lib.Unload());
    // The delay grows by 300 microseconds a round, from 0 to 6900, so the kills fall at different
    // points of the saves.
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            Chanlink own;
            if (!own.Load()) ::_exit(100);
            (void)::write(ready[1], "r", 1);
            // Adds and deletes X without end, so a save is nearly always under way; only the kill
            // stops it. If an earlier round left X registered, the first Add is refused and the
            // Delete carries on from there.
            for (;;) {
                Call(own.AddNewFile, x.c_str());
                Call(own.DeleteFile, "X");
            }
        }
        ::close(ready[1]);
        char c = 0;
        // The child writes its byte after loading, so the delay does not include the load. If the
        // child ended early, this would read 0 bytes and fail.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        // Not a wait for anything: it only moves the kill across the saves.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * i));
        ::kill(child, SIGKILL);
        int st = 0;
        // The child must be gone before the store is loaded, or its saves could still change what
        // is listed.
        ASSERT_EQ(::waitpid(child, &st, 0), child);
        Load();
        const auto listed = List();
        EXPECT_TRUE(listed == std::vector<std::string>{"A"} || listed == (std::vector<std::string>{"A", "X"}))
            << listed.size() << " projects listed";
        ASSERT_TRUE(lib.Unload());
    }
    Load();
    // Whether the last kill left X registered or not, one of the two calls succeeds. Either way
    // one complete save runs, and the check of the folder below relies on it to clear away what
    // killed saves left.
    EXPECT_EQ(Delete("X").code == rcOk || Add(x).code == rcOk, true);
    EXPECT_TRUE(KeptStores(folder).empty()) << "no store was ever damaged";
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"projects.store"}) << "what a killed save left is gone";
}

}  // namespace
}  // namespace testlib
