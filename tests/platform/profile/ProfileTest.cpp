/*
 * Runs the profile functions on real INI files in a temporary folder and checks both the values
 * they read and the exact text they write. The fixture gives each test a folder of its own and a
 * path in it; a test lays down a starting text, calls the functions and compares through GetString
 * or the raw file. Tests that depend on permissions work in a folder made inside an unprivileged
 * lambda, which reports its first failed step as a number, and they are skipped where root cannot
 * be given up. The last test changes an environment variable of the whole process and has to put
 * it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "Unprivileged.h"
#include "profile/Profile.h"

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
protected:
    // Only names the file and does not create it, so a test can begin with no file or put a link
    // or a FIFO in its place.
    void SetUp() override { file = (dir / "p.ini").string(); }
    void Write(const std::string& text) { std::ofstream(file) << text; }
    std::string Read() {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    testsupport::TempDir temp_{"profile"};
    // Built from temp_, so it has to be declared after it.
    fs::path dir{temp_.Path()};
    std::string file;
};

TEST_F(Profile, LookupIgnoresCaseAndTrimsAndFallsBackToTheDefault) {
    Write("[Main]\r\n  Port  =  3  \r\nname=\t a b \t\n[main]\nPort=9\n;x=1\n");
    EXPECT_EQ(profile::GetString(file, "MAIN", "port", "d"), "3");  // the first section of the name
    EXPECT_EQ(profile::GetString(file, "Main", "NAME", "d"), "a b");
    EXPECT_EQ(profile::GetString(file, "Main", ";x", "d"), "d");  // a comment
    // The default is trimmed at its end like a value from the file.
    EXPECT_EQ(profile::GetString(file, "Main", "missing", "dflt  "), "dflt");
    EXPECT_EQ(profile::GetString(file, "Other", "Port", "d"), "d");
    EXPECT_EQ(profile::GetString(file + "-none", "Main", "Port", "d"), "d");
}

TEST_F(Profile, LongValuesAreCutToTheReadLimit) {
    Write("[S]\nk=" + std::string(300, 'v') + "\n");
    EXPECT_EQ(profile::GetString(file, "S", "k", ""), std::string(255, 'v'));
    // The limit holds for the default too: 300 characters come back as 255.
    EXPECT_EQ(profile::GetString(file, "S", "none", std::string(300, 'd')), std::string(255, 'd'));
}

TEST_F(Profile, NameListsInFileOrderCutToTheirBuffer) {
    Write("[B]\nz=1\ny=2\n[A]\n");
    EXPECT_EQ(profile::GetSectionNames(file), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(profile::GetKeyNames(file, "b"), (std::vector<std::string>{"z", "y"}));
    EXPECT_TRUE(profile::GetKeyNames(file, "none").empty());

    std::string text = "[Big]\n";
    for (int i = 0; i < 4000; ++i) text += "key" + std::to_string(100000 + i) + "=1\n";  // 10 bytes a name
    Write(text);
    auto names = profile::GetKeyNames(file, "Big");
    // Counts a terminator for each name and, from the start value of 1, one more that closes the
    // list. 3199 names of 9 characters take 31990 bytes, the cut one takes 8 + 1, and the last
    // terminator brings the sum to 32000.
    size_t bytes = 1;
    for (const auto& n : names) bytes += n.size() + 1;
    EXPECT_LE(bytes, profile::kNamesBufferSize);
    EXPECT_EQ(names.size(), 3200u);  // 3199 whole names and the 3200th cut to the 8 bytes left
    // The 3200th name has i = 3199 and is key103199 in full; cut to 8 characters it loses its last
    // digit.
    EXPECT_EQ(names.back(), "key10319");
}

TEST_F(Profile, WriteCreatesFileAndSectionAndKeepsTheRest) {
    EXPECT_TRUE(profile::WriteString(file, "Main", "Port", "3"));
    EXPECT_EQ(Read(), "[Main]\nPort=3\n");
    Write("; kept\n[Main]\nPort=3\n\n[Other]\nx=1\n");
    EXPECT_TRUE(profile::WriteString(file, "main", "PORT", "4"));
    EXPECT_TRUE(profile::WriteString(file, "Main", "Auto", "True"));
    EXPECT_TRUE(profile::WriteString(file, "New", "k", ""));
    // The key takes the spelling of the latest write while the section keeps its own. Auto goes in
    // after the last key and before the blank line, not after it, and an empty value is stored as
    // "k=" and does not delete the key.
    EXPECT_EQ(Read(), "; kept\n[Main]\nPORT=4\nAuto=True\n\n[Other]\nx=1\n\n[New]\nk=\n");
}

TEST_F(Profile, RemovalOfKeysAndSections) {
    Write("[A]\na=1\nb=2\n[B]\nc=3\n");
    EXPECT_TRUE(profile::DeleteKey(file, "a", "A"));
    EXPECT_TRUE(profile::DeleteSection(file, "b"));
    // Removing what is not there counts as success and leaves the text alone.
    EXPECT_TRUE(profile::DeleteKey(file, "none", "x"));
    EXPECT_EQ(Read(), "[A]\nb=2\n");
}

TEST_F(Profile, FailedWriteLeavesTheOldFileWhole) {
    EXPECT_FALSE(profile::WriteString((dir / "no" / "such.ini").string(), "A", "a", "1"));
    // Neither the folder nor the file may be written: nothing can be saved.
    const int failed = testplatform::RunUnprivileged([] {
        const testsupport::TempDir temp("profile-ro");
        const std::string d = temp.Path(), f = d + "/p.ini";
        std::ofstream(f) << "[A]\na=1\n";
        // Both modes are needed: with only the folder read-only, the value would be written in
        // place, as the next test shows.
        chmod(f.c_str(), 0444);
        chmod(d.c_str(), 0500);
        int step = profile::WriteString(f, "A", "a", "2") ? 2 : 0;
        if (step == 0 && profile::GetString(f, "A", "a", "") != "1") step = 3;
        return step;
    });
    if (failed == testplatform::kCouldNotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: root ignores file permissions";
    EXPECT_EQ(failed, 0) << "2 written, 3 the old value changed";
}

// A program installed read-only with a writable settings file beside it.
TEST_F(Profile, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
    const int failed = testplatform::RunUnprivileged([] {
        const testsupport::TempDir temp("profile-ro");
        const std::string d = temp.Path(), f = d + "/Chanview.ini";
        std::ofstream(f) << "[Setup]\nComPort=1\n";
        chmod(d.c_str(), 0500);
        int step = 0;
        if (!profile::WriteString(f, "Setup", "ComPort", "4"))
            step = 2;
        else if (!profile::WriteString(f, "Setup", "ShowHint", "True"))
            step = 3;
        else if (profile::GetString(f, "Setup", "ComPort", "") != "4")
            step = 4;
        else if (profile::GetString(f, "Setup", "ShowHint", "") != "True")
            step = 5;
        return step;
    });
    if (failed == testplatform::kCouldNotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: root ignores folder permissions";
    EXPECT_EQ(failed, 0) << "2 and 3 a write failed, 4 and 5 a value was lost";
}

TEST_F(Profile, AWriteThroughALinkKeepsTheLinkAndTheMode) {
    fs::create_directory(dir / "real");
    const std::string target = (dir / "real" / "Chanview.ini").string();
    std::ofstream(target) << "[Setup]\nComPort=1\n";
    chmod(target.c_str(), 0600);
    fs::create_symlink("real/Chanview.ini", file);
    EXPECT_TRUE(profile::WriteString(file, "Setup", "ComPort", "2"));
    EXPECT_TRUE(fs::is_symlink(file));
    // Reads by the target's own path, so a new file put in the link's place could not pass for the
    // saved one.
    EXPECT_EQ(profile::GetString(target, "Setup", "ComPort", ""), "2");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A FIFO in place of the settings file (no writer on its other end) must not
// hold the program: it reads as a missing file, and a write refuses it.
TEST_F(Profile, AFifoInPlaceOfTheFileNeverBlocks) {
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(profile::GetString(file, "Setup", "ComPort", "d"), "d");
    EXPECT_TRUE(profile::GetSectionNames(file).empty());
    EXPECT_FALSE(profile::WriteString(file, "Setup", "ComPort", "2"));
    struct stat st {};
    // lstat looks at the name without opening it, so the check itself cannot wait on the FIFO.
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Profile, BareNamesLieInTheConfigFolder) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the text that getenv points to. Afterwards the old
    // pointer serves only to tell whether the variable was set.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(profile::ResolvePath("x.ini"), dir.string() + "/x.ini");
    // A name with a slash is a path already and stays as it is.
    EXPECT_EQ(profile::ResolvePath("./x.ini"), "./x.ini");
    EXPECT_TRUE(profile::WriteString("bare.ini", "S", "k", "v"));
    EXPECT_TRUE(fs::exists(dir / "bare.ini"));
    // A variable that was set but empty is set to empty again, and one that was not set is
    // removed. The checks above are EXPECTs, which do not leave the test, so a failed one still
    // gets here.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(profile::ApplicationFileName().empty());
}

}  // namespace
