#include "fileio/AtomicSave.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileio/RegularFile.h"

namespace fileio {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on the links of a path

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
// installed read-only with a writable settings file.
bool RewriteInPlace(const std::string& target, std::string_view data) {
    const int fd = OpenRegular(target, O_WRONLY | O_TRUNC);
    if (fd < 0) return false;
    if (!WriteAll(fd, data) || !Sync(fd)) {
        CloseAfterFailure(fd);
        return false;
    }
    return ::close(fd) == 0;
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

bool SaveAtomically(const std::string& path, std::string_view data) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    const std::string target = ResolveTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return false;
    }

    const std::string temp = target + "." + std::to_string(::getpid()) + ".new";
    const int fd = OpenRegular(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, exists ? 0600 : 0666);
    if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM)) return RewriteInPlace(target, data);
        return false;
    }
    bool ok = WriteAll(fd, data) && Sync(fd);
    if (ok && exists) {
        // The new file takes the old one's place with its mode and, where the
        // caller may give it, its owner.
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) (void)::fchown(fd, old.st_uid, old.st_gid);
    }
    if (!ok)
        CloseAfterFailure(fd);
    else
        ok = ::close(fd) == 0;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    SyncFolder(DirName(target));
    return true;
}

}  // namespace fileio
