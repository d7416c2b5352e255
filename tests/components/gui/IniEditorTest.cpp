/*
 * Checks how TIniEditor builds a path from a location and a name, how its typed reads fall back to
 * the caller's default, and what text its writes and removals leave on disk. Each test runs in its
 * own temporary folder, whose config subfolder serves as XDG_CONFIG_HOME, so bare names resolve
 * there and not among the user's settings. Tests of reading seed a.ini through Open() and then
 * query the editor. The environment and rtl::DecimalSeparator are process-wide, so the fixture
 * resets both around each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "gui/IniEditor.h"
#include "profile/Profile.h"
#include "rtl/Rtl.h"

namespace fs = std::filesystem;

namespace {

class IniEditor : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string because setenv may invalidate the pointer from getenv; nullopt
        // keeps "was unset" apart from "was empty".
        savedXdg = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        fs::create_directories(dir / "config");
        rtl::DecimalSeparator = '.';
    }
    void TearDown() override {
        if (savedXdg)
            setenv("XDG_CONFIG_HOME", savedXdg->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        rtl::DecimalSeparator = '.';
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before an
    // editor opens the file.
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // An editor on a file of the test folder, with the location in the name.
    void Open(TIniEditor& ini, const std::string& text) {
        Write(dir / "a.ini", text);
        ini.SetFileLocation(PathInFileName);
        ini.SetFileName((dir / "a.ini").string());
    }
    // Must stay declared before dir, which is initialised from its path.
    testsupport::TempDir temp_{"inieditor"};
    fs::path dir{temp_.Path()};
    std::optional<std::string> savedXdg;
};

// Keeps the trailing slash: "/opt/app/prog" gives "/opt/app/". Without a slash, npos + 1 wraps to
// 0 and the result is empty.
std::string ExeDir() {
    std::string exe = profile::ApplicationFileName();
    return exe.substr(0, exe.rfind('/') + 1);
}

// The config folder enters only when the file is accessed: BasePath() and FullFileName() still
// show the bare name.
TEST_F(IniEditor, BareNameWithoutLocationIsLookedForInTheConfigFolder) {
    Write(dir / "config" / "bare.ini", "[S]\nk=from config\n");
    TIniEditor ini(nullptr);
    ini.SetFileName("bare.ini");
    EXPECT_EQ(ini.BasePath(), "");
    EXPECT_EQ(ini.FullFileName(), "bare.ini");
    EXPECT_EQ(ini.ReadStr("S", "k", "-"), "from config");
}

TEST_F(IniEditor, FormWithApplicationPathUsesTheProgramsFolder) {
    TComponent form(nullptr);
    TIniEditor* ini;
    {
        TLoadingScope scope(&form);
        ini = new TIniEditor(&form);
        ini->SetFileName("Chanview.ini");
        ini->SetFileLocation(ApplicationPath);
    }
    EXPECT_EQ(ini->FullFileName(), ExeDir() + "Chanview.ini");
}

TEST_F(IniEditor, FullFileNameRules) {
    TIniEditor ini(nullptr);
    ini.SetFileLocation(ApplicationPath);
    const std::string base = ExeDir();
    // A leading backslash is dropped and the rest joined to the base, while a leading slash marks
    // an absolute path that ignores the location.
    ini.SetFileName("\\sub\\a.ini");
    EXPECT_EQ(ini.FullFileName(), base + "sub\\a.ini");
    ini.SetFileName("/x.ini");
    EXPECT_EQ(ini.FullFileName(), "/x.ini");
    ini.SetFileName("settings");
    // A dot anywhere in the full path, folders included, suppresses the added .INI, so the
    // expected name depends on where the test program lies.
    EXPECT_EQ(ini.FullFileName(), base.find('.') == std::string::npos ? base + "settings.INI" : base + "settings");
    ini.SetFileLocation(WindowsPath);
    EXPECT_EQ(ini.BasePath(), (dir / "config").string() + "/");
    ini.SetFileLocation(PathInFileName);
    ini.SetFileName("plain");
    EXPECT_EQ(ini.FullFileName(), "plain.INI");
}

TEST_F(IniEditor, ReadBool) {
    TIniEditor ini(nullptr);
    Open(ini, "[B]\na=TRUE\nb=yEs\nc=1\nd=False\ne=0\nf=no\ng=on\nh=\n");
    // Each default is the opposite of the expected result, so a fallback cannot pass for a parsed
    // value. An unknown word or an empty value counts as false, not as missing.
    for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(ini.ReadBool("B", key, false)) << key;
    for (const char* key : {"d", "e", "f", "g", "h"}) EXPECT_FALSE(ini.ReadBool("B", key, true)) << key;
    EXPECT_TRUE(ini.ReadBool("B", "missing", true));
    EXPECT_TRUE(ini.ReadBool("none", "a", true));
}

TEST_F(IniEditor, ReadIntCharStrAndReal) {
    TIniEditor ini(nullptr);
    Open(ini, "[N]\nletters=12ab\nempty=\nhex=$FF\nneg= -7 \nreal=1.5\nch=\n");
    EXPECT_EQ(ini.ReadInt("N", "letters", 9), 9);
    EXPECT_EQ(ini.ReadInt("N", "empty", 9), 9);
    EXPECT_EQ(ini.ReadInt("N", "missing", 9), 9);
    EXPECT_EQ(ini.ReadInt("N", "hex", 9), 255);
    EXPECT_EQ(ini.ReadInt("n", "NEG", 9), -7);  // case ignored, value trimmed
    EXPECT_EQ(ini.ReadChar("N", "ch", 'z'), 'z');
    EXPECT_EQ(ini.ReadChar("N", "hex", 'z'), '$');
    EXPECT_EQ(ini.ReadStr("N", "", "dflt"), "dflt");
    EXPECT_DOUBLE_EQ(ini.ReadReal("N", "real", 0), 1.5);
    rtl::DecimalSeparator = ',';  // the user's regional separator, after a settings change
    // With a comma as separator "1.5" no longer parses, so the default 7 comes back.
    EXPECT_DOUBLE_EQ(ini.ReadReal("N", "real", 7), 7);
}

TEST_F(IniEditor, WritesCreateFileAndSectionAndReadBack) {
    TIniEditor ini(nullptr);
    ini.SetFileLocation(PathInFileName);
    ini.SetFileName((dir / "new").string() + ".ini");
    ini.WriteInt("Main", "Port", -3);
    ini.WriteBool("Main", "Auto", true);
    ini.WriteReal("Main", "Scale", 1.5e-7);
    ini.WriteChar("Main", "Zero", '\0');
    ini.WriteStr("Main", "", "ignored");
    // The zero character is stored as an empty value, and the write with an empty key leaves no
    // line.
    EXPECT_EQ(Read(dir / "new.ini"), "[Main]\nPort=-3\nAuto=True\nScale=1.5E-7\nZero=\n");
    EXPECT_EQ(ini.ReadInt("Main", "Port", 0), -3);
    EXPECT_DOUBLE_EQ(ini.ReadReal("Main", "Scale", 0), 1.5e-7);
}

TEST_F(IniEditor, NameListsSectionsAndRemoval) {
    TIniEditor ini(nullptr);
    Open(ini, "; settings\n[One]\nb=2\na=1\n[Two]\nx=\n[Three]\n");
    TStringList list;
    ini.ReadAllSections(list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"One", "Two", "Three"}));
    ini.ReadSection("one", list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"b", "a"}));
    ini.ReadSection("", list);
    EXPECT_EQ(list.Count(), 3);
    ini.ReadValues("One", list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"2", "1"}));
    ini.ReadValues("", list);  // one empty entry per section
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"", "", ""}));
    ini.InitEntry("Two", "y");
    ini.ReadSection("Two", list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"x", "y"}));
    ini.EraseEntry("One", "B");
    ini.ReadSection("One", list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a"}));
    // Removes the heading along with the entries: One is absent from the section list read below.
    ini.InitSection("One");
    ini.ReadSection("One", list);
    EXPECT_EQ(list.Count(), 0);
    ini.EraseSection("TWO");
    ini.ReadAllSections(list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"Three"}));
    EXPECT_EQ(Read(dir / "a.ini"), "; settings\n[Three]\n");
}

TEST_F(IniEditor, EmptyFileNameGivesDefaultsAndEmptyLists) {
    TIniEditor ini(nullptr);
    // Stale entries show that a read clears the list even when there is no file to read.
    TStringList list({"stale"});
    ini.ReadSection("S", list);
    EXPECT_EQ(list.Count(), 0);
    list.Add("stale");
    ini.ReadValues("S", list);
    EXPECT_EQ(list.Count(), 0);
    list.Add("stale");
    ini.ReadAllSections(list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(ini.ReadInt("S", "k", 4), 4);
    ini.WriteInt("S", "k", 1);  // nothing written anywhere
    EXPECT_TRUE(fs::is_empty(dir / "config"));
}

}  // namespace
