// The project store's file and its changes. Programs of one account share the file: a change locks the store's folder,
// re-reads the file, applies itself to what the file holds and writes it back.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <span>

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ProjectStore.h"

#include "ProjectFile.h"
#include "CompIO.h"
#include "ZyCompU.h"
#include "core/Orvane.h"
#include "fileio/AtomicSave.h"
#include "fileio/FileLock.h"
#include "fileio/RegularFile.h"

namespace {

using project_file::kInvalidFileText;

// Case-insensitive equality as the platform compares texts: Unicode case
// folding for UTF-8 names, letters A to Z otherwise.
bool SameText(const std::string& a, const std::string& b) {
    if (g_utf8_validate(a.data(), static_cast<gssize>(a.size()), nullptr) &&
        g_utf8_validate(b.data(), static_cast<gssize>(b.size()), nullptr)) {
        gchar* fa = g_utf8_casefold(a.data(), static_cast<gssize>(a.size()));
        gchar* fb = g_utf8_casefold(b.data(), static_cast<gssize>(b.size()));
        const bool same = std::strcmp(fa, fb) == 0;
        g_free(fa);
        g_free(fb);
        return same;
    }
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (g_ascii_toupper(a[i]) != g_ascii_toupper(b[i])) return false;
    }
    return true;
}

// "Archive alone": the one attribute that matters here is the owner's write
// permission, since the container opens every file for reading and writing.
void MakeWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & S_IWUSR) == 0) (void)::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

void SplitLines(const char* text, std::vector<std::string>& lines) {
    std::string line;
    bool pending = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            if (*p == '\r' && p[1] == '\n') ++p;
            lines.push_back(line);
            line.clear();
            pending = false;
        } else {
            line.push_back(*p);
            pending = true;
        }
    }
    if (pending) lines.push_back(line);
}

// A path with a line end would split its record and shift every pair behind
// it; a '|' would end the record's first field inside the path.
bool PathFitsARecord(const std::string& path) { return path.find_first_of("\r\n|") == std::string::npos; }

std::string StoreFolder(const std::string& storePath) {
    gchar* dir = g_path_get_dirname(storePath.c_str());
    std::string folder = dir;
    g_free(dir);
    return folder;
}

// The store's lock: the folder that holds the store file (the link target's
// folder for a linked store), locked through its own descriptor. Every save
// replaces the file whole there, so a reader needs no lock; a change holds it
// from reading the file to replacing it. False (Code and Msg set) when the
// folder cannot be had or another program kept the lock beyond the wait.
bool LockForChange(const std::string& storePath, fileio::FileLock& lock, TResultCode& Code, std::string& Msg) {
    (void)g_mkdir_with_parents(StoreFolder(storePath).c_str(), 0700);
    switch (lock.Acquire(StoreFolder(fileio::ResolveTarget(storePath)), TProjectStore::kStoreLockTimeoutMs)) {
        case fileio::FileLock::Outcome::Locked:
        case fileio::FileLock::Outcome::Unsupported:  // no locks there: nothing to take turns at
            return true;
        case fileio::FileLock::Outcome::TimedOut:
            Code = rcFileError;
            Msg = TProjectStore::kStoreBusyText;
            return false;
        case fileio::FileLock::Outcome::NoFile: break;
    }
    // No folder: nothing could be saved there.
    Code = rcFileError;
    Msg = TProjectStore::kStoreSaveFailedText;
    return false;
}

// UTC time for the name of a kept store: 20240611T093012Z.
std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Moves a store file that could not be loaded out of the way of the save
// that would replace it, so that its registrations can still be recovered.
bool KeepStoreAside(const std::string& storePath) {
    const std::string target = fileio::ResolveTarget(storePath);
    std::string kept = target + ".damaged-" + UtcStamp();
    struct stat st {};
    for (int n = 1; ::lstat(kept.c_str(), &st) == 0 && n < 1000; ++n)
        kept = target + ".damaged-" + UtcStamp() + "-" + std::to_string(n);
    if (::rename(target.c_str(), kept.c_str()) != 0) {
        std::fprintf(stderr,
                     "chanlink: project store %s could not be read and cannot be kept aside (%s); not replaced\n",
                     storePath.c_str(), std::strerror(errno));
        return false;
    }
    std::fprintf(stderr, "chanlink: project store %s could not be read; kept as %s\n", storePath.c_str(), kept.c_str());
    return true;
}

}  // namespace

TProjectStore::TProjectStore() : cmpFiles(std::make_unique<TZyComp>()) { project_file::SetUpContainer(*cmpFiles); }

TProjectStore::~TProjectStore() = default;

void TProjectStore::Open(const std::string& Path) {
    Store.clear();
    StorePath = Path;
    cmpFiles->SetFileSource(StorePath);
    needsKeeping_ = false;
    if (ReadStoreFile(Store) == StoreFileState::NotAFile) {
        // No call is running to answer; say it where a developer will look.
        std::fprintf(stderr, "chanlink: project store %s is not a regular file; the store starts empty\n",
                     StorePath.c_str());
    }
}

bool TProjectStore::FileStamp::operator==(const FileStamp& other) const {
    if (present != other.present) return false;
    return !present || (device == other.device && inode == other.inode && size == other.size &&
                        modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
                        changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec);
}

TProjectStore::FileStamp TProjectStore::StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.present = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

void TProjectStore::FollowFile() const {
    struct stat st {};
    const FileStamp now = !StorePath.empty() && ::stat(StorePath.c_str(), &st) == 0 ? StampOf(st) : FileStamp{};
    if (!(now == read_)) Refresh();
}

TProjectStore::StoreFileState TProjectStore::ReadStoreFile(std::vector<std::string>& Lines) const {
    // Stamped before it is read: a change during the read shows at the next look.
    struct stat st {};
    read_ = FileStamp{};
    if (::stat(StorePath.c_str(), &st) != 0)
        return errno == ENOENT ? StoreFileState::Missing : StoreFileState::Unloadable;
    read_ = StampOf(st);
    // A FIFO or a device would block the load or never end.
    if (!S_ISREG(st.st_mode)) return StoreFileState::NotAFile;
    // A saved store is never empty (its container has a header and a trailer).
    if (st.st_size == 0) {
        needsKeeping_ = true;
        return StoreFileState::Unloadable;
    }
    cmpFiles->SetFileSource(StorePath);
    TZyCompResult rc = zcSourceFailed;
    try {
        rc = cmpFiles->UnCompress();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chanlink: project store %s cannot be opened: %s\n", StorePath.c_str(), e.what());
    }
    if (rc != zcOk) {
        if (!fileio::IsRegularFile(StorePath)) return StoreFileState::Missing;  // gone meanwhile
        needsKeeping_ = true;
        return StoreFileState::Unloadable;
    }
    const char* buffer = nullptr;
    int32_t length = 0;
    cmpFiles->GetUnCompBuffer(buffer, length);
    Lines.clear();
    if (buffer != nullptr) SplitLines(buffer, Lines);
    if (Lines.size() % 2 != 0) Lines.pop_back();
    needsKeeping_ = false;
    return StoreFileState::Loaded;
}

void TProjectStore::Refresh() const {
    std::vector<std::string> lines;
    switch (ReadStoreFile(lines)) {
        case StoreFileState::Loaded: Store = std::move(lines); break;
        case StoreFileState::Missing:
            Store.clear();
            needsKeeping_ = false;
            break;
        case StoreFileState::Unloadable:
        case StoreFileState::NotAFile:
            // What this program read before is the best there is.
            break;
    }
}

std::string TProjectStore::Text() const {
    std::string text;
    for (const std::string& line : Store) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool TProjectStore::At(int32_t Index, std::string& Name) const {
    FollowFile();
    // The store holds a name line and a record line per project.
    if (Index < 0 || 2 * static_cast<int64_t>(Index) >= static_cast<int64_t>(Store.size())) return false;
    Name = Store[2 * static_cast<size_t>(Index)];
    return true;
}

bool TProjectStore::ProjectPath(const std::string& Name, std::string& Path) const {
    FollowFile();
    const int index = Find(Name);
    if (index < 0) return false;
    GetField(Store[static_cast<size_t>(index) + 1], 1, Path);
    return true;
}

int TProjectStore::Find(const std::string& Name) const {
    for (size_t i = 0; i + 1 < Store.size(); i += 2) {
        if (SameText(Store[i], Name)) return static_cast<int>(i);
    }
    return -1;
}

void TProjectStore::GetField(const std::string& Rec, int32_t N, std::string& F) {
    F = Rec;
    if (Rec.find('|') == std::string::npos) return;
    std::string R = Rec;
    for (int32_t i = 1; i < N; ++i) {
        size_t bar = R.find('|');
        if (bar != std::string::npos) R.erase(0, bar + 1);
        if (R.empty()) return;  // F stays Rec, whole
    }
    size_t bar = R.find('|');
    if (bar != std::string::npos) R.erase(bar);
    F = TrimSpaces(R);
}

void TProjectStore::Add(const std::string& Path, TResultCode& Code, std::string& Msg) {
    const std::string Name = chanlink_detail::ProjectNameOf(Path);
    Msg.clear();
    if (!PathFitsARecord(Path)) {
        Code = rcFileError;
        Msg = kInvalidFileText;
        return;
    }
    MakeWritable(Path);
    TProjectHeader header;
    std::span<const uint8_t> payload;
    project_file::TReadOutcome read = project_file::TReadOutcome::Unreadable;
    try {
        read = project_file::ReadProjectFile(*cmpFiles, Path, header, payload);
    } catch (const EInOutError& e) {
        Code = rcFileError;
        Msg = std::string(project_file::kCannotOpenText) + e.what();
        return;
    }
    if (read != project_file::TReadOutcome::Read) {
        Code = rcFileError;
        Msg = kInvalidFileText;
        return;
    }
    if (const char* fault = project_file::RegistrationFault(header, Name)) {
        Code = rcFileError;
        Msg = fault;
        return;
    }

    fileio::FileLock lock;
    if (!LockForChange(StorePath, lock, Code, Msg)) return;
    Refresh();
    if (Find(Name) >= 0) {
        Code = rcAlreadyExists;
        Msg = "Same file already exists";
        return;
    }
    if (Text().size() + Name.size() + Path.size() + 4 > kMaxStoreText) {
        Code = rcFileError;
        Msg = "project store full";
        return;
    }
    Store.push_back(Name);
    Store.push_back(Path);
    Code = rcOk;
    if (!Save()) {
        Store.resize(Store.size() - 2);
        Code = rcFileError;
        Msg = kStoreSaveFailedText;
    }
}

void TProjectStore::Delete(const std::string& Name, TResultCode& Code, std::string& Msg) {
    Msg.clear();
    fileio::FileLock lock;
    if (!LockForChange(StorePath, lock, Code, Msg)) return;
    Refresh();
    // A listed name may hold a '.' of its own: look for it unchanged first.
    int index = Find(Name);
    if (index < 0) index = Find(chanlink_detail::ProjectNameOf(Name));
    if (index < 0) {
        Code = rcNoEntry;
        Msg = "file not found";
        return;
    }
    // Only the registered project's own file has its attributes changed.
    std::string path;
    GetField(Store[index + 1], 1, path);
    MakeWritable(path);
    const std::string nameLine = Store[index], recordLine = Store[index + 1];
    Store.erase(Store.begin() + index, Store.begin() + index + 2);
    Code = rcOk;
    if (!Save()) {
        Store.insert(Store.begin() + index, {nameLine, recordLine});
        Code = rcFileError;
        Msg = kStoreSaveFailedText;
    }
}

bool TProjectStore::Save() {
    // Packed into a new file beside the store, which then replaces it whole: a
    // failed or interrupted save leaves the old store or the new one, never a
    // broken one. Where no new file can be made there, nothing is saved.
    const std::string text = Text();
    if (text.size() > kMaxStoreText || g_mkdir_with_parents(StoreFolder(StorePath).c_str(), 0700) != 0) return false;
    // What a killed save left would fill a small disk for good; the lock is held.
    fileio::RemoveLeftReplacements(StorePath);
    // A store that could not be loaded is kept, never overwritten.
    if (needsKeeping_ && fileio::IsRegularFile(StorePath) && !KeepStoreAside(StorePath)) return false;
    fileio::Replacement next(StorePath);
    if (!next.Valid()) return false;
    // Written through the descriptor that made the new file: its name could meanwhile be a link
    // to another file, which an open by name would follow and cut.
    cmpFiles->SetFileDestination(next.Path());
    bool ok = cmpFiles->AddToCompBuffer(text.data(), static_cast<int32_t>(text.size()) - 1, true);
    try {
        ok = ok && cmpFiles->CompressTo(next.Descriptor()) == zcOk;
    } catch (const std::exception&) {
        ok = false;
    }
    cmpFiles->SetFileDestination(StorePath);
    ok = ok && next.Commit();
    if (ok) needsKeeping_ = false;
    return ok;
}

namespace chanlink_detail {

std::string DefaultStorePath() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid by the base-directory rules and ignored.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            if (passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
        }
        base = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/chanlink/projects.store";
}

std::string ProjectNameOf(const std::string& Path) {
    std::string name = Path;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace chanlink_detail
