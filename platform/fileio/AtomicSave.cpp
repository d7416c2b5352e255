#include "fileio/AtomicSave.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileio/RegularFile.h"

namespace fileio {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on the links of a path

std::function<void(const std::string&)>& MadeHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::string DirName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool Sync(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Closes fd after a failure, keeping the failure's errno.
void CloseAfterFailure(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

void SyncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)Sync(fd);  // the rename is done: a failed flush of the folder changes nothing now
    ::close(fd);
}

// The folder refuses new files but the file itself may be written: a program
// installed read-only with a writable settings file. The room for the new
// text is reserved first, so a full disk fails before the old text is cut.
bool RewriteInPlace(const std::string& target, std::string_view data) {
    const int fd = OpenRegular(target, O_WRONLY);
    if (fd < 0) return false;
    if (!data.empty()) {
        const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(data.size()));
        if (rc != 0) {
            ::close(fd);
            errno = rc;
            return false;
        }
    }
    if (!WriteAll(fd, data) || ::ftruncate(fd, static_cast<off_t>(data.size())) != 0 || !Sync(fd)) {
        CloseAfterFailure(fd);
        return false;
    }
    return ::close(fd) == 0;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ResolveTarget(const std::string& path) {
    std::string p = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) return p;
        const std::string link(buf.data(), static_cast<size_t>(n));
        p = link[0] == '/' ? link : DirName(p) + "/" + link;
    }
    return p;
}

Replacement::Replacement(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return;
    }
    target_ = ResolveTarget(path);
    existed_ = ::stat(target_.c_str(), &old_) == 0;
    if (existed_ && !S_ISREG(old_.st_mode)) {
        errno = S_ISDIR(old_.st_mode) ? EISDIR : EINVAL;
        return;
    }
    temp_ = target_ + "." + std::to_string(::getpid()) + ".new";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t mode = existed_ ? 0600 : 0666;
    fd_ = ::open(temp_.c_str(), flags, mode);
    if (fd_ < 0 && errno == EEXIST) {
        // Left by a killed process of this number; a folder there stays.
        struct stat st {};
        if (::lstat(temp_.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
            ::unlink(temp_.c_str()) == 0)
            fd_ = ::open(temp_.c_str(), flags, mode);
        else
            errno = EEXIST;
    }
    if (fd_ >= 0 && MadeHook()) MadeHook()(temp_);
}

void SetReplacementMadeHookForTesting(std::function<void(const std::string& newFile)> hook) {
    MadeHook() = std::move(hook);
}

Replacement::~Replacement() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
}

bool Replacement::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // The name must still be the file this object made: a caller may have
    // written it by path, and a link may have been planted in its place.
    struct stat made {
    }, named{};
    bool ok = ::fstat(fd_, &made) == 0 && ::lstat(temp_.c_str(), &named) == 0;
    if (ok && (made.st_dev != named.st_dev || made.st_ino != named.st_ino)) {
        errno = ESTALE;
        ok = false;
    }
    ok = ok && Sync(fd_);
    if (ok && existed_) {
        // The new file takes the old one's place with its mode and, where the
        // caller may give it, its owner.
        ok = ::fchmod(fd_, old_.st_mode & 07777) == 0;
        if (ok && (old_.st_uid != ::geteuid() || old_.st_gid != ::getegid()))
            (void)::fchown(fd_, old_.st_uid, old_.st_gid);
    }
    const int fd = fd_;
    fd_ = -1;
    if (!ok)
        CloseAfterFailure(fd);
    else
        ok = ::close(fd) == 0;
    ok = ok && ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(temp_.c_str());
        errno = saved;
        return false;
    }
    SyncFolder(DirName(target_));
    return true;
}

void RemoveLeftReplacements(const std::string& path) {
    const std::string target = ResolveTarget(path);
    const std::string dir = DirName(target), prefix = BaseName(target) + ".", suffix = ".new";
    const std::string own = prefix + std::to_string(::getpid()) + suffix;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == own || name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        // A writer that is still alive keeps its file, should the lock be missing.
        const long pid = std::strtol(number.c_str(), nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        const std::string full = dir + "/" + name;
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(full.c_str());
    }
    ::closedir(d);
}

bool SaveAtomically(const std::string& path, std::string_view data) {
    Replacement next(path);
    if (!next.Valid()) {
        const int err = errno;
        if ((err == EACCES || err == EPERM) && IsRegularFile(ResolveTarget(path)))
            return RewriteInPlace(ResolveTarget(path), data);
        errno = err;
        return false;
    }
    if (!WriteAll(next.Descriptor(), data)) return false;
    return next.Commit();
}

}  // namespace fileio
