// The project store: name and record lines in pairs, kept in one container
// file that is replaced whole on every change and never rewritten in place.
// It owns its container component; nothing else packs or unpacks through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ProjectPaths.h"
#include "chanlink.h"

class TZyComp;

class TProjectStore : public TProjectPaths {
public:
    // Room of the container's buffers; the store text must fit.
    static constexpr size_t kMaxStoreText = 524288;
    static constexpr const char* kStoreSaveFailedText = CHANLINK_STORE_NOT_SAVED_TEXT;
    // Another program held the store's lock for longer than the wait below.
    static constexpr const char* kStoreBusyText = CHANLINK_STORE_IN_USE_TEXT;
    static constexpr int kStoreLockTimeoutMs = 2000;

    TProjectStore();
    ~TProjectStore();
    TProjectStore(const TProjectStore&) = delete;
    TProjectStore& operator=(const TProjectStore&) = delete;

    // Takes Path as the store file and reads it (no lock: every save replaces
    // the file whole, so it is read whole); an unreadable file starts empty.
    void Open(const std::string& Path);
    const std::string& Path() const { return StorePath; }
    const std::vector<std::string>& Lines() const { return Store; }

    // Name of project number Index in store order; false when there is none.
    // At and ProjectPath first read the file again when another program has
    // changed it since it was read, so that its registrations are seen.
    bool At(int32_t Index, std::string& Name) const;
    bool ProjectPath(const std::string& Name, std::string& Path) const override;
    // Index of the project's name line (case ignored), -1 when none.
    int Find(const std::string& Name) const;
    // Field N (from 1) of a '|'-separated record, trimmed; the record whole
    // when it has no '|' or fewer fields.
    static void GetField(const std::string& Rec, int32_t N, std::string& F);

    // Registers the project file at Path under its name; a change locks the
    // store's folder, re-reads the file, applies itself and writes it back.
    void Add(const std::string& Path, TResultCode& Code, std::string& Msg);
    void Delete(const std::string& Name, TResultCode& Code, std::string& Msg);

    // Writes the store file through a new file beside it that replaces it
    // whole (platform/fileio); a store file that could not be loaded is first
    // kept beside it. False when it could not be written: the store file is
    // then as it was, and the caller undoes its change.
    bool Save();
    // What the store file held when it was read last.
    enum class StoreFileState { Loaded, Missing, Unloadable, NotAFile };
    // Reads the store file's lines; Lines is filled only when Loaded.
    StoreFileState ReadStoreFile(std::vector<std::string>& Lines) const;
    // Makes the lines what the file holds now (a change applies to that): a
    // missing file is an empty store; a file that cannot be loaded leaves
    // the lines as they are and is kept aside by the next save.
    void Refresh() const;
    // The store's lines as one text, each line followed by CR LF.
    std::string Text() const;

private:
    friend struct TKFormTestAccess;

    // The store file as it was read last, through links: a save of any
    // program replaces it by another file, which shows in these.
    struct FileStamp {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{}, changed{};
        bool operator==(const FileStamp& other) const;
    };
    static FileStamp StampOf(const struct stat& st);
    // Reads the file again when it is not the one read last.
    void FollowFile() const;

    std::unique_ptr<TZyComp> cmpFiles;
    std::string StorePath;
    // The lines are the file's, read again when another program changed it,
    // also by look-ups: that changes nothing the store means.
    mutable std::vector<std::string> Store;  // name line, record line, name line, ...
    // Set while the store file on disk could not be loaded.
    mutable bool needsKeeping_ = false;
    mutable FileStamp read_;
};

namespace chanlink_detail {
// The store file's path: $XDG_DATA_HOME/chanlink/projects.store.
std::string DefaultStorePath();
// The text of a project name from a path or a name: after the last '/',
// without the last extension.
std::string ProjectNameOf(const std::string& Path);
}  // namespace chanlink_detail
