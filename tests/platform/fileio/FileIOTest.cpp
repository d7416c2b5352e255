// Opening regular files without blocking, and the atomic save: against real
// files, links, FIFOs and folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "Unprivileged.h"
#include "fileio/AtomicSave.h"
#include "fileio/RegularFile.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, just as an empty file does, so a
// comparison with "" alone does not prove that the file exists.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rewrites the file that is there, so its inode and mode stay, and follows links. The stream is a
// temporary that is flushed and closed at the end of the statement, so the next line sees the text
// on file. A failure is not reported.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Follows links and keeps the setuid, setgid and sticky bits beside the permissions. A file that
// is missing gives 0, which no test here expects as a mode.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The inode tells the two ways of saving apart: a rewrite in place keeps it, while a new file
// renamed over the old one brings its own. 0 means that stat failed.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class FileIO : public ::testing::Test {
protected:
    std::string At(const std::string& name) const { return dir + "/" + name; }
    // Names in the folder, so that a left-over temporary file shows.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Must stay above dir: members are initialised in the order of their declaration, and dir
    // takes its value from this one.
    testsupport::TempDir temp_{"fileio"};
    std::string dir = temp_.Path();
};

TEST_F(FileIO, OpenRegularRefusesWhatIsNoRegularFileWithoutWaiting) {
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(At("folder").c_str(), 0700), 0);
    Write(At("file"), "content");
    struct Case {
        std::string path;
        int flags;
        int err;  // 0: opens
    };
    // Opening a FIFO with O_RDWR does not wait on Linux, so that case shows that the refusal rests
    // on the kind of file and not on a wait cut short. A folder has an error of its own, EISDIR,
    // where the FIFO and the devices give EINVAL.
    const Case cases[] = {
        {At("fifo"), O_RDONLY, EINVAL},  // no writer: a plain open would wait for one
        {At("fifo"), O_RDWR, EINVAL},     {"/dev/null", O_RDONLY, EINVAL},   {"/dev/zero", O_WRONLY, EINVAL},
        {At("folder"), O_RDONLY, EISDIR}, {At("missing"), O_RDONLY, ENOENT}, {At("file"), O_RDONLY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that an error left by the case before cannot pass for this one's.
        errno = 0;
        const int fd = fileio::OpenRegular(c.path, c.flags);
        if (c.err == 0) {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again";
            // The case passes no O_CLOEXEC, so the flag has to come from OpenRegular itself. It is
            // a flag of the descriptor and is read by F_GETFD, not by the F_GETFL used for
            // O_NONBLOCK.
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err);
        }
    }
    EXPECT_TRUE(fileio::IsRegularFile(At("file")));
    EXPECT_FALSE(fileio::IsRegularFile(At("fifo")));
    EXPECT_FALSE(fileio::IsRegularFile(At("folder")));
    EXPECT_FALSE(fileio::IsRegularFile(At("missing")));
}

TEST_F(FileIO, OpenRegularTruncatesOnlyARegularFile) {
    Write(At("file"), "old content");
    const int fd = fileio::OpenRegular(At("file"), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(Read(At("file")), "");
    // 0600 holds no bits for group or others, so the common umasks leave it whole: with 077 the
    // result is still 0600.
    const int created = fileio::OpenRegular(At("new"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(created, 0);
    ::close(created);
    EXPECT_EQ(ModeOf(At("new")), 0600u);
}

TEST_F(FileIO, SaveReplacesTheContentAndKeepsTheMode) {
    ASSERT_TRUE(fileio::SaveAtomically(At("a.ini"), "first\n"));
    EXPECT_EQ(Read(At("a.ini")), "first\n");
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the new file is expected to have 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(At("a.ini")), 0666u & ~mask) << "a new file gets the usual mode";

    ASSERT_EQ(::chmod(At("a.ini").c_str(), 0640), 0);
    ASSERT_TRUE(fileio::SaveAtomically(At("a.ini"), "second\n"));
    EXPECT_EQ(Read(At("a.ini")), "second\n");
    EXPECT_EQ(ModeOf(At("a.ini")), 0640u);
    // A rename needs write permission on the folder and not on the file it replaces, so a 0444
    // file can be saved anew and still has to come out as 0444.
    ASSERT_EQ(::chmod(At("a.ini").c_str(), 0444), 0);
    ASSERT_TRUE(fileio::SaveAtomically(At("a.ini"), "third\n")) << "the folder may be written";
    EXPECT_EQ(ModeOf(At("a.ini")), 0444u);
    EXPECT_EQ(Names(), std::vector<std::string>{"a.ini"}) << "no temporary file is left";
}

TEST_F(FileIO, SaveThroughLinksReplacesTheTargetAndKeepsTheLinks) {
    ASSERT_EQ(::mkdir(At("real").c_str(), 0700), 0);
    Write(At("real/target.ini"), "old");
    ASSERT_EQ(::chmod(At("real/target.ini").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("real/target.ini", At("relative").c_str()), 0);  // relative to its folder
    // Makes a chain of two links, absolute to relative to real/target.ini. Following only the
    // first would end at a link, and a save there would put a regular file in its place.
    ASSERT_EQ(::symlink(At("relative").c_str(), At("absolute").c_str()), 0);
    EXPECT_EQ(fileio::ResolveTarget(At("absolute")), At("real/target.ini"));

    ASSERT_TRUE(fileio::SaveAtomically(At("absolute"), "new"));
    EXPECT_TRUE(fs::is_symlink(At("absolute")));
    EXPECT_TRUE(fs::is_symlink(At("relative")));
    EXPECT_EQ(Read(At("real/target.ini")), "new");
    EXPECT_EQ(ModeOf(At("real/target.ini")), 0600u);

    // The target does not exist but its folder does, so the save has to create real/later.ini and
    // not turn the link into a file.
    ASSERT_EQ(::symlink("real/later.ini", At("dangling").c_str()), 0);
    ASSERT_TRUE(fileio::SaveAtomically(At("dangling"), "made"));
    EXPECT_TRUE(fs::is_symlink(At("dangling")));
    EXPECT_EQ(Read(At("real/later.ini")), "made");
}

TEST_F(FileIO, SaveRefusesWhatIsNoRegularFile) {
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(At("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("fifo", At("link-to-fifo").c_str()), 0);
    for (const char* name : {"fifo", "folder", "link-to-fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fileio::SaveAtomically(At(name), "x"));
    }
    // A rename over the FIFO would succeed and leave a regular file under its name, so the kind is
    // checked as well as the answer.
    EXPECT_TRUE(fs::is_fifo(At("fifo")));
    EXPECT_TRUE(fs::is_directory(At("folder")));
    EXPECT_FALSE(fileio::SaveAtomically(At("no/such/folder.ini"), "x"));
}

TEST_F(FileIO, AFailedSaveLeavesTheOldFileWhole) {
    Write(At("a.ini"), "old");
    // The temporary file's name is taken by a folder.
    ASSERT_EQ(::mkdir(At("a.ini." + std::to_string(::getpid()) + ".new").c_str(), 0700), 0);
    // The folder takes new files here and only the one name is blocked. The save must then fail
    // and not fall back to rewriting a.ini in place, which could leave it half written.
    EXPECT_FALSE(fileio::SaveAtomically(At("a.ini"), "new"));
    EXPECT_EQ(Read(At("a.ini")), "old");
}

// In a read-only folder: a writable file is rewritten in place, a read-only
// one is left whole. Folder permissions bind only an unprivileged user.
TEST_F(FileIO, AReadOnlyFolderWithAWritableFileIsWrittenInPlace) {
    // The lambda answers with a number, 0 for success or the first check that failed, and the
    // assertion below turns it into the test's result.
    const int failed = testplatform::RunUnprivileged([] {
        const testsupport::TempDir temp("fileio-ro");
        const std::string d = temp.Path(), writable = d + "/w.ini", readOnly = d + "/r.ini";
        // Longer than the new text on purpose: a rewrite that did not cut the file would leave
        // "new contents that are longer", which step 3 catches.
        Write(writable, "old contents that are longer");
        Write(readOnly, "kept");
        ::chmod(readOnly.c_str(), 0444);
        const ino_t inode = InodeOf(writable);
        ::chmod(d.c_str(), 0500);
        int step = 0;
        if (!fileio::SaveAtomically(writable, "new"))
            step = 2;
        else if (Read(writable) != "new")
            step = 3;
        else if (InodeOf(writable) != inode)
            step = 4;
        else if (fileio::SaveAtomically(readOnly, "lost"))
            step = 5;
        else if (Read(readOnly) != "kept")
            step = 6;
        return step;
    });
    if (failed == testplatform::kCouldNotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: root ignores folder permissions";
    EXPECT_EQ(failed, 0) << "2 not saved, 3 wrong content, 4 replaced instead of rewritten, "
                            "5 a read-only file was written, 6 its content changed";
}

// A replacement is never written in place: where the folder takes no new
// file, it is refused and the file stays the very file it was.
TEST_F(FileIO, AReplacementInAReadOnlyFolderIsRefused) {
    const int failed = testplatform::RunUnprivileged([] {
        const testsupport::TempDir temp("fileio-ro");
        const std::string d = temp.Path(), file = d + "/store";
        Write(file, "old");
        const ino_t inode = InodeOf(file);
        ::chmod(d.c_str(), 0500);
        int step = 0;
        {
            // The block ends the Replacement's life before the file is looked at, so step 4 also
            // covers what its destructor does. errno is read straight after Valid(), before
            // another call can change it.
            fileio::Replacement next(file);
            if (next.Valid())
                step = 2;
            else if (errno != EACCES)
                step = 3;
        }
        if (step == 0 && (Read(file) != "old" || InodeOf(file) != inode)) step = 4;
        return step;
    });
    if (failed == testplatform::kCouldNotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: root ignores folder permissions";
    EXPECT_EQ(failed, 0) << "2 made a new file, 3 another error, 4 the file changed";
}

TEST_F(FileIO, AReplacementFilledByPathTakesThePlaceOrLeavesNothing) {
    Write(At("store"), "old");
    ASSERT_EQ(::chmod(At("store").c_str(), 0640), 0);
    {
        fileio::Replacement next(At("store"));
        ASSERT_TRUE(next.Valid());
        Write(next.Path(), "new");  // as code that writes by path does
        // Until Commit the new text exists only under next.Path(), so readers of the store still
        // get the old one.
        EXPECT_EQ(Read(At("store")), "old");
        ASSERT_TRUE(next.Commit());
    }
    EXPECT_EQ(Read(At("store")), "new");
    EXPECT_EQ(ModeOf(At("store")), 0640u);
    {
        // Leaves its block without Commit, so the destructor has to remove the file, including
        // what was written to it by path.
        fileio::Replacement abandoned(At("store"));
        ASSERT_TRUE(abandoned.Valid());
        Write(abandoned.Path(), "lost");
    }
    EXPECT_EQ(Read(At("store")), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"store"}) << "an uncommitted file is removed";

    // A link planted at the new file's name is not followed.
    const std::string planted = At("store." + std::to_string(::getpid()) + ".new");
    ASSERT_EQ(::symlink(At("elsewhere").c_str(), planted.c_str()), 0);
    {
        fileio::Replacement next(At("store"));
        ASSERT_TRUE(next.Valid());
        ASSERT_TRUE(next.Commit());
    }
    // Had the link been opened for writing, the file it points to would have been created, so its
    // absence shows that the link was removed or replaced first.
    EXPECT_FALSE(fs::exists(At("elsewhere")));
    EXPECT_EQ(Names(), std::vector<std::string>{"store"});
}

TEST_F(FileIO, LeftReplacementsOfGoneProcessesAreRemoved) {
    Write(At("store"), "kept");
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and destructors that the child has copied from the test, among
    // them the one that removes the test's folder.
    if (gone == 0) ::_exit(0);
    // An ended child keeps its pid until it is waited for, so without this the process would still
    // seem to exist.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string left = "store." + std::to_string(gone) + ".new";
    const std::string alive = "store." + std::to_string(::getppid()) + ".new";
    // Only the first name may go. The second carries the pid of the test's parent, which still
    // runs, the third has no number where the pid belongs, and the fourth belongs to another file.
    for (const std::string& name : {left, alive, std::string("store.x.new"), std::string("other.1.new")})
        Write(At(name), "x");
    fileio::RemoveLeftReplacements(At("store"));
    std::vector<std::string> want{alive, "other.1.new", "store", "store.x.new"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(), want);
}

// In-place rewrites reserve the room for the new text first: on a full disk
// the old text stays whole. A small file system of the test's own, in a
// child with mounts of its own; the folder is made read-only for nobody.
TEST_F(FileIO, AnInPlaceRewriteOnAFullDiskLeavesTheOldTextWhole) {
    // The mount point lies in the test's folder, which nobody may pass through; the mount
    // exists only in the child, so the folder is empty again for its removal.
    const std::string d = At("full");
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    // Lets the child reach the mount point once it has given up root.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const int failed = testplatform::WithOwnMounts([&] {
        if (::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return testplatform::kNoOwnMounts;
        const std::string file = d + "/w.ini";
        const std::string old(3000, 'o');
        Write(file, old);
        // The order matters: the old text needs its room before the disk is filled, and chown
        // needs root, which the next line gives up.
        if (::chown(file.c_str(), 65534, 65534) != 0 || !testplatform::FillUp(d)) return 1;
        // The group goes first, since after setuid the process may no longer change it. The
        // mounted folder is root's with mode 0755, so from here on no new file can be made in it
        // and a save has to work in place.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return testplatform::kCouldNotDrop;
        if (fileio::SaveAtomically(file, std::string(20000, 'n'))) return 2;
        if (Read(file) != old) return 3;
        // tmpfs hands out whole pages. With pages of 4096 bytes the 3000 old bytes hold one, so
        // the 5 new ones need no more, while the 20000 above would need five.
        if (!fileio::SaveAtomically(file, "short") || Read(file) != "short") return 4;  // fits in the old text's room
        return 0;
    });
    if (failed == testplatform::kCouldNotDrop)
        GTEST_SKIP() << "no mounts of its own or cannot become nobody (not root): no small file system to fill";
    EXPECT_EQ(failed, 0) << "1 not set up, 2 a text that does not fit was saved, 3 the old text was cut, "
                            "4 a text that fits was not saved";
}

}  // namespace
