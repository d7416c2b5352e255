// The project store on its own: no engine form, no port, no protocol. Its
// records' fields, the store file's place and the name a path registers as.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ParamNames.h"
#include "ProjectFileBuilder.h"
#include "ProjectStore.h"
#include "TempDir.h"
#include "Unprivileged.h"
#include "fileio/AtomicSave.h"

namespace {

// Runs the project store class directly against a store file in a temporary folder, using project
// files the fixtures write there. Tests open one or two stores on the same path, change the file
// through one and look through the other, so the file is all that the two share. One test swaps
// the new store file for a link through a hook in the middle of a save. The tests at the end need
// no store file: they check how a record is split into fields, where the default store path lies
// and which name a path gives.
class ProjectStoreAlone : public ::testing::Test {
protected:
    // No test here makes the chanlink folder itself, so the first successful Add has to cope with
    // its absence.
    std::string StoreFile() const { return dir_.Path() + "/chanlink/projects.store"; }
    // The file name and the header name are separate arguments so that a test can make them
    // disagree. A failed write is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    std::string Project(const std::string& file, const std::string& name) {
        const std::string path = dir_.Path() + "/" + file;
        EXPECT_TRUE(fixtures::WriteProject(path, fixtures::MakeProject(name, fixtures::Pattern(600), {1, 2, 3})));
        return path;
    }

    // gtest builds a new fixture object for each test, so no test starts with another's store
    // file.
    testsupport::TempDir dir_;
};

TEST_F(ProjectStoreAlone, RegistersFindsAndDeletesAcrossTwoStoresOnOneFile) {
    TProjectStore first;
    first.Open(StoreFile());
    EXPECT_TRUE(first.Lines().empty()) << "a missing file is an empty store";
    const std::string pump = Project("Pump.encr", "Pump");
    TResultCode code = rcUnknown;
    std::string msg;
    first.Add(pump, code, msg);
    ASSERT_EQ(code, rcOk) << msg;

    // Opened only after the first store has saved, so whatever it lists came from the file.
    TProjectStore second;
    second.Open(StoreFile());
    std::string name, path;
    ASSERT_TRUE(second.At(0, name));
    EXPECT_EQ(name, "Pump");
    EXPECT_FALSE(second.At(1, name));
    ASSERT_TRUE(second.ProjectPath("PUMP", path)) << "names compare without case";
    EXPECT_EQ(path, pump);
    EXPECT_FALSE(second.ProjectPath("Motor", path));

    second.Delete("Pump", code, msg);
    EXPECT_EQ(code, rcOk) << msg;
    first.Refresh();
    EXPECT_TRUE(first.Lines().empty()) << "a change by the other store is read back";
    // The entry is already gone from the file, so this deletion must answer that there is no entry
    // rather than report success.
    first.Delete("Pump", code, msg);
    EXPECT_EQ(code, rcNoEntry);
}

TEST_F(ProjectStoreAlone, RefusalsNameTheirCause) {
    TProjectStore store;
    store.Open(StoreFile());
    TResultCode code = rcUnknown;
    std::string msg;
    store.Add(dir_.Path() + "/missing.encr", code, msg);
    EXPECT_EQ(code, rcFileError);
    EXPECT_EQ(msg, "Invalid file");
    // The project itself is sound; only its header name, Pump, disagrees with the name Other that
    // the path gives.
    store.Add(Project("Other.encr", "Pump"), code, msg);
    EXPECT_EQ(code, rcFileError);
    EXPECT_EQ(msg, "file corrupted") << "the header's name must be the file's";
    EXPECT_TRUE(store.Lines().empty());
}

// Another program's change shows at the next look-up and listing, without a change of this
// store's own: the file is read again once it is another file than the one read last.
TEST_F(ProjectStoreAlone, ALookUpSeesWhatAnotherStoreChangedOnTheFile) {
    // Both stores are opened before any store file exists, and the reader is never refreshed or
    // opened again. What it finds below it must have noticed by itself.
    TProjectStore reader, writer;
    reader.Open(StoreFile());
    writer.Open(StoreFile());
    const std::string pump = Project("Pump.encr", "Pump"), motor = Project("Motor.encr", "Motor");
    TResultCode code = rcUnknown;
    std::string msg, name, path;

    writer.Add(pump, code, msg);
    ASSERT_EQ(code, rcOk) << msg;
    ASSERT_TRUE(reader.ProjectPath("pump", path)) << "registered by the other store";
    EXPECT_EQ(path, pump);
    writer.Add(motor, code, msg);
    ASSERT_EQ(code, rcOk) << msg;
    ASSERT_TRUE(reader.At(1, name)) << "listed";
    EXPECT_EQ(name, "Motor");

    // Removed and registered again from elsewhere: the new path, and the order of the file.
    writer.Delete("Pump", code, msg);
    ASSERT_EQ(code, rcOk) << msg;
    EXPECT_FALSE(reader.ProjectPath("Pump", path));
    ASSERT_TRUE(reader.At(0, name));
    EXPECT_EQ(name, "Motor");
    EXPECT_FALSE(reader.At(1, name));
    // The registered name comes from the file name, so the same name at a different path needs a
    // second folder.
    const std::string moved = dir_.Path() + "/moved";
    ASSERT_EQ(::mkdir(moved.c_str(), 0700), 0);
    const std::string pumpMoved = moved + "/Pump.encr";
    ASSERT_TRUE(fixtures::WriteProject(pumpMoved, fixtures::MakeProject("Pump", fixtures::Pattern(600), {})));
    writer.Add(pumpMoved, code, msg);
    ASSERT_EQ(code, rcOk) << msg;
    ASSERT_TRUE(reader.ProjectPath("Pump", path));
    EXPECT_EQ(path, pumpMoved);

    // A store file that vanished is an empty store.
    ASSERT_EQ(::unlink(StoreFile().c_str()), 0);
    // Motor was still listed a moment ago, so an answer from memory would show up here.
    EXPECT_FALSE(reader.At(0, name));
    EXPECT_FALSE(reader.ProjectPath("Motor", path));
}

// A link planted in place of the new store file, after it was made and before the store is
// written into it: nothing is written through the link, and the save is refused.
TEST_F(ProjectStoreAlone, ALinkPlantedInPlaceOfTheNewStoreFileIsNotWrittenThrough) {
    TProjectStore store;
    store.Open(StoreFile());
    TResultCode code = rcUnknown;
    std::string msg;
    // Gives the store one saved project, so that there is an old file to compare with after the
    // refused save.
    store.Add(Project("A.encr", "A"), code, msg);
    ASSERT_EQ(code, rcOk) << msg;
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string victim = dir_.Path() + "/victim", storeBytes = bytes(StoreFile());
    std::ofstream(victim) << "another file of the user's";
    const std::string b = Project("B.encr", "B");

    int planted = 0;
    // Receives the path of the freshly made file and puts a link to the victim in its place. The
    // counter rises only when both the removal and the link succeed, which proves that the swap
    // really took place.
    fileio::SetReplacementMadeHookForTesting([&](const std::string& made) {
        if (::unlink(made.c_str()) == 0 && ::symlink(victim.c_str(), made.c_str()) == 0) ++planted;
    });
    store.Add(b, code, msg);
    // Cleared before the first ASSERT below: the hook refers to locals of this test, and an ASSERT
    // that fails returns at once.
    fileio::SetReplacementMadeHookForTesting(nullptr);
    ASSERT_EQ(planted, 1);
    EXPECT_EQ(bytes(victim), "another file of the user's") << "the link's target is untouched";
    EXPECT_EQ(code, rcFileError);
    EXPECT_EQ(msg, TProjectStore::kStoreSaveFailedText);
    EXPECT_EQ(bytes(StoreFile()), storeBytes) << "the store is as it was";
    // A project takes two lines, its name and its path, so 2 means that A alone is left.
    EXPECT_EQ(store.Lines().size(), 2u) << "the change was undone";
    EXPECT_EQ(testplatform::NamesIn(dir_.Path() + "/chanlink"), std::vector<std::string>{"projects.store"})
        << "nothing left beside it";

    // The same change goes through once the hook is gone, so a refused save does not block later
    // ones.
    store.Add(b, code, msg);
    EXPECT_EQ(code, rcOk) << msg;
}

struct FieldCase {
    const char* rec;
    int32_t n;
    const char* field;
};

class Field : public ::testing::TestWithParam<FieldCase> {};

// The field starts as junk so that a call which left its output untouched would fail, also for
// numbers the record does not have.
TEST_P(Field, AsTheStoreReadsIt) {
    std::string f = "junk";
    TProjectStore::GetField(GetParam().rec, GetParam().n, f);
    EXPECT_EQ(f, GetParam().field);
}

// Fields count from 1 and lose the blanks around them. A number below 1 gives the first field and
// one past the end gives the last, so 9 on three fields gives x. An empty field gives the whole
// record: field 3 of a|b| is a|b| again. A record without a bar comes back whole, blanks included.
INSTANTIATE_TEST_SUITE_P(Records, Field,
                         ::testing::Values(FieldCase{"/p/a.encr | 12 | x", 1, "/p/a.encr"},
                                           FieldCase{"/p/a.encr | 12 | x", 2, "12"},
                                           FieldCase{"/p/a.encr | 12 | x", 3, "x"},
                                           FieldCase{"/p/a.encr | 12 | x", 9, "x"},
                                           FieldCase{"/p/a.encr | 12 | x", 0, "/p/a.encr"}, FieldCase{"a|b|", 2, "b"},
                                           FieldCase{"a|b|", 3, "a|b|"}, FieldCase{"  /p/a.encr  ", 1, "  /p/a.encr  "},
                                           FieldCase{"  /p/a.encr  ", 2, "  /p/a.encr  "}),
                         [](const ::testing::TestParamInfo<FieldCase>& i) {
                             // gtest needs unique test names, and several cases share one record,
                             // so the field number is part of the name.
                             return "Field" + std::to_string(i.param.n) + "Of_" + testlib::Identifier(i.param.rec);
                         });

TEST(StorePath, FollowsXdgDataHome) {
    const char* keep = std::getenv("XDG_DATA_HOME");
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
    // After this, the pointer only tells whether the variable was set.
    std::string saved = keep ? keep : "";
    setenv("XDG_DATA_HOME", "/srv/data/", 1);
    EXPECT_EQ(chanlink_detail::DefaultStorePath(), "/srv/data/chanlink/projects.store");
    // A relative value is ignored and the path falls back to the one under HOME, just as when the
    // variable is unset.
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(chanlink_detail::DefaultStorePath(), "/home/op/.local/share/chanlink/projects.store");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(chanlink_detail::DefaultStorePath(), "/home/op/.local/share/chanlink/projects.store");
    // If the variable was not set at the start, the unsetenv above has already put that back.
    if (keep) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// The folder part and the ending .encr come off, while an inner dot stays: Pump.old.encr gives
// Pump.old. A dot in a folder name, as in /a.b/Motor, must not be taken for the start of an
// extension.
TEST(ProjectName, FromAPathOrAName) {
    EXPECT_EQ(chanlink_detail::ProjectNameOf("/p/Pump.old.encr"), "Pump.old");
    EXPECT_EQ(chanlink_detail::ProjectNameOf("Motor"), "Motor");
    EXPECT_EQ(chanlink_detail::ProjectNameOf("/a.b/Motor"), "Motor");
    EXPECT_EQ(chanlink_detail::ProjectNameOf("rel/x.encr"), "x");
}

}  // namespace
