// The project store: name and record lines in pairs, kept in one container
// file that is replaced whole on every change.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Components.h"
#include "core/Orvane.h"
#include "mainformdll.h"

namespace {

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

std::string UpperAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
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

bool FsyncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

}  // namespace

void TKForm::FormCreate() {
    RxText.clear();
    Downloading = false;
    Store.clear();
    StorePath = chanlink_detail::DefaultStorePath();
    cmpFiles->SetFileSource(StorePath);
    int rc = -1;
    try {
        rc = cmpFiles->UnCompress();
    } catch (const std::exception& e) {
        // No call is running to answer; say it where a developer will look.
        std::fprintf(stderr, "chanlink: project store %s cannot be opened: %s\n", StorePath.c_str(), e.what());
    }
    if (rc == 0) {
        const char* buffer = nullptr;
        int32_t length = 0;
        cmpFiles->GetUnCompBuffer(buffer, length);
        if (buffer != nullptr) SplitLines(buffer, Store);
    }
    if (Store.size() % 2 != 0) Store.pop_back();
}

std::string TKForm::StoreText() const {
    std::string text;
    for (const std::string& line : Store) {
        text += line;
        text += "\r\n";
    }
    return text;
}

int TKForm::FindProject(const std::string& Name) const {
    for (size_t i = 0; i + 1 < Store.size(); i += 2) {
        if (SameText(Store[i], Name)) return static_cast<int>(i);
    }
    return -1;
}

void TKForm::GetField(const std::string& Rec, int32_t N, std::string& F) {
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

void TKForm::AddProject(const std::string& Path, TResultCode& Code, std::string& Msg) {
    const std::string Name = chanlink_detail::ProjectNameOf(Path);
    MakeWritable(Path);
    Msg.clear();
    // A line end in the path would split its record and shift every pair behind it.
    if (Path.find_first_of("\r\n") != std::string::npos) {
        Code = rcFileError;
        Msg = "Invalid file";
        return;
    }
    cmpFiles->SetFileSource(Path);
    if (cmpFiles->UnCompress() != 0) {
        Code = rcFileError;
        Msg = "Invalid file";
        return;
    }
    const char* buffer = nullptr;
    int32_t length = 0;
    cmpFiles->GetUnCompBuffer(buffer, length);
    // Too short to hold a header: nothing sound to read.
    if (buffer == nullptr || length < project_layout::MinPayload) {
        Code = rcFileError;
        Msg = "Invalid file";
        return;
    }
    TProjectHeader header;
    std::memcpy(header.Bytes.data(), buffer + project_layout::HeaderOffset, TProjectHeader::Size);

    if (header.Version() < 428) {
        Code = rcFileError;
        Msg = "old file version";
        return;
    }
    if (header.Version() > 428) {
        Code = rcFileError;
        Msg = "file version error";
        return;
    }
    const bool nameOk = header.ProjNameLength() <= 14 &&
                        UpperAscii(Name.substr(0, 14)) == UpperAscii(header.ProjName());
    if (!nameOk) {
        Code = rcFileError;
        Msg = "file corrupted";
        return;
    }
    if (FindProject(Name) >= 0) {
        Code = rcAlreadyExists;
        Msg = "Same file already exists";
        return;
    }
    if (StoreText().size() + Name.size() + Path.size() + 4 > MaxStoreText) {
        Code = rcFileError;
        Msg = "project store full";
        return;
    }
    Store.push_back(Name);
    Store.push_back(Path);
    Code = rcOk;
    if (!SaveStore()) {
        Store.resize(Store.size() - 2);
        Code = rcFileError;
        Msg = StoreSaveFailedText;
    }
}

void TKForm::DeleteProject(const std::string& Name, TResultCode& Code, std::string& Msg) {
    // A listed name may hold a '.' of its own: look for it unchanged first.
    int index = FindProject(Name);
    if (index < 0) index = FindProject(chanlink_detail::ProjectNameOf(Name));
    MakeWritable(Name);
    Msg.clear();
    if (index < 0) {
        Code = rcNoEntry;
        Msg = "file not found";
        return;
    }
    const std::string nameLine = Store[index], recordLine = Store[index + 1];
    Store.erase(Store.begin() + index, Store.begin() + index + 2);
    Code = rcOk;
    if (!SaveStore()) {
        Store.insert(Store.begin() + index, {nameLine, recordLine});
        Code = rcFileError;
        Msg = StoreSaveFailedText;
    }
}

bool TKForm::SaveStore() {
    // Written beside the old file and renamed over it, so that an interrupted
    // or failed save leaves either the old or the new store, never a broken one.
    const std::string text = StoreText();
    const std::string temp = StorePath + "." + std::to_string(::getpid()) + ".new";
    bool ok = text.size() <= MaxStoreText;
    if (ok) {
        gchar* dir = g_path_get_dirname(StorePath.c_str());
        ok = g_mkdir_with_parents(dir, 0700) == 0;
        if (ok) {
            cmpFiles->SetFileDestination(temp);
            ok = cmpFiles->AddToCompBuffer(text.data(), static_cast<int32_t>(text.size()) - 1, true);
            try {
                ok = ok && cmpFiles->Compress() == 0;
            } catch (const std::exception&) {
                ok = false;
            }
            ok = ok && FsyncPath(temp, O_RDONLY);
            ok = ok && ::rename(temp.c_str(), StorePath.c_str()) == 0;
            if (ok) FsyncPath(dir, O_RDONLY | O_DIRECTORY);
        }
        g_free(dir);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        // The host program is asked to end, once the running call has returned.
        ::kill(::getpid(), SIGTERM);
    }
    return ok;
}
