#include "ZyCompU.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileIO.h"
#include "errorbox/ErrorBox.h"
#include "fileio/RegularFile.h"

namespace {

constexpr size_t kBlockSize = 16384;

[[noreturn]] void RaiseIO(int err, const std::string& what) {
    throw EInOutError(err, what + ": " + std::strerror(err));
}

// Only regular files are sources: a FIFO or a device could block the caller or never end, and is
// treated as a file that cannot be opened.
bool IsNoRegularFile(int err) { return err == EINVAL || err == EISDIR; }

using container_detail::ReadSome;
using container_detail::WriteQuietly;

// The destination of file-mode unpacking, opened for writing and emptied (a device or a FIFO is
// written as it is); -1 when it cannot be created, or when it is the open container itself,
// under any name: writing it would destroy the container before it is read.
int CreateDestination(const std::string& path, int container) {
    const int fd = fileio::OpenWithoutWaiting(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (fileio::SameFile(fd, container) || ::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Owns a file descriptor so that a raised EInOutError leaves nothing open.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over without closing it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false when the system reports an error.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Releases a container being read that a raised exception left open.
class ContainerHandle {
public:
    explicit ContainerHandle(TCompStream* s) : s_(s) {}
    ~ContainerHandle() {
        if (s_ != nullptr) CompAbandon(s_);
    }
    ContainerHandle(const ContainerHandle&) = delete;
    ContainerHandle& operator=(const ContainerHandle&) = delete;
    TCompStream* get() const { return s_; }
    int32_t Close() {
        TCompStream* s = s_;
        s_ = nullptr;
        return CompClose(s);
    }

private:
    TCompStream* s_;
};

}  // namespace

TZyComp::TZyComp(void* /*Owner*/)
    : FFileSource("data.dat"),
      FFileDestination("data.Comp"),
      unCompBuffer_(kBufferSize + 1),
      compBuffer_(kBufferSize) {}

TZyComp::~TZyComp() = default;

void TZyComp::SetEnablePassWord(bool v) {
    if (v)
        SetCompSignature(FPassWord);
    else
        ResetCompSignature();
    FEnablePassWord = v;
}

void TZyComp::SetCompressionLevel(uint8_t v) { FCompressionLevel = v < 1 ? 1 : v > 9 ? 9 : v; }

void TZyComp::SetProgressStep(uint8_t v) { FProgressStep = v > 100 ? 100 : v; }

void TZyComp::DoProgress() {
    if (FOnProgress) FOnProgress(this);
}

void TZyComp::ShowError(const std::string& text) const {
    if (FWindowOnError) errorbox::ShowErrorBox(text);
}

void TZyComp::ProgressStepBy(int64_t count) {
    if (FProgressStep == 0) return;
    const int64_t before = done_;
    done_ += count;
    // The total is the size at the start; a source that grew since is at 100 once that many bytes
    // are done, and reports the end once, when it is first reached.
    const bool atEnd = done_ >= total_;
    const double x = atEnd ? 100.0 : static_cast<double>(done_) / static_cast<double>(total_) * 100.0;
    if (FProgressStep + lastPercent_ <= x || (atEnd && before < total_)) {
        lastPercent_ = static_cast<int32_t>(std::trunc(x));
        DoProgress();
    }
}

void TZyComp::GetUnCompBuffer(const char*& Buffer, int32_t& Length) {
    unCompBuffer_[static_cast<size_t>(unCompLength_)] = 0;  // the buffer has one byte of extra room
    Buffer = unCompBuffer_.data();
    Length = unCompLength_;
}

bool TZyComp::AddToCompBuffer(const void* Source, int32_t LastIndex, bool Clear) {
    if (Clear) {
        compLength_ = 0;
        compOverflow_ = false;
    }
    if (LastIndex < 0) return true;
    int64_t count = static_cast<int64_t>(LastIndex) + 1;
    if (Source == nullptr || count > kBufferSize - compLength_) {
        // Taking part of the data would pack a shorter, valid-looking content.
        compOverflow_ = true;
        return false;
    }
    std::memcpy(compBuffer_.data() + compLength_, Source, static_cast<size_t>(count));
    compLength_ += static_cast<int32_t>(count);
    return true;
}

TZyCompResult TZyComp::Compress() { return Pack(-1); }

TZyCompResult TZyComp::CompressTo(int Descriptor) {
    if (Descriptor < 0) {
        ShowError("Can't open: " + FFileDestination);
        return zcDestinationFailed;
    }
    return Pack(Descriptor);
}

// The container destination of a run: the caller's descriptor, or FileDestination opened for
// writing. Refused (nullptr) when it is the open source file (source >= 0), under any name:
// writing it would destroy what is being packed. Cut only once known to be another file.
TCompStream* TZyComp::OpenDestination(int destFd, int source) {
    int own = -1;
    if (destFd < 0) {
        // Never waits at the open: a FIFO without a reader is refused.
        own = fileio::OpenWithoutWaiting(FFileDestination, O_WRONLY | O_CREAT, 0666);
        if (own < 0) return nullptr;
        destFd = own;
    }
    FileHandle owned(own);
    if (source >= 0 && fileio::SameFile(destFd, source)) return nullptr;
    return CompOpenDescriptor(destFd, FFileDestination, CompressMode());
}

TZyCompResult TZyComp::Pack(int destFd) {
    int source = -1;
    if (!FCompfromBuff) {
        source = fileio::OpenRegular(FFileSource, O_RDONLY);
        if (source < 0) {
            ShowError("Can't open: " + FFileSource);
            return zcSourceFailed;
        }
    } else if (compOverflow_) {
        // The pack buffer lost data; the old container stays untouched.
        return zcContainerShort;
    }

    TCompStream* dest = nullptr;
    TZyCompResult r;
    try {
        dest = OpenDestination(destFd, source);
        if (dest == nullptr) {
            ShowError("Can't open: " + FFileDestination);
            r = zcDestinationFailed;
        } else {
            r = FCompfromBuff ? CompressBuffer(dest) : CompressFile(source, dest);
        }
    } catch (...) {
        EndCompress(source, dest, zcOk, true);
        throw;
    }
    return EndCompress(source, dest, r, false);
}

// The mode string of the file layer: 'w', the level, then ' ', 'f' or 'h' for the strategy.
std::string TZyComp::CompressMode() const {
    std::string mode = "w";
    mode += static_cast<char>('0' + FCompressionLevel % 10);
    mode += FCompressionType == Filtered ? 'f' : FCompressionType == HuffmanOnly ? 'h' : ' ';
    return mode;
}

// The one way out of Compress, for every run that got as far as the source: closes the source,
// then the container (nullptr when it could not be opened), and gives the run's result. A
// container that does not close cleanly (a short or failed write met on the way or at the finish)
// turns the result into zcFinishFailed. A run broken off by an exception abandons its container,
// so that what was written never reads as a whole one, and raises nothing of its own.
TZyCompResult TZyComp::EndCompress(int source, TCompStream* dest, TZyCompResult r, bool brokenOff) {
    int sourceError = 0;
    if (source >= 0 && ::close(source) != 0) sourceError = errno;
    if (brokenOff) {
        if (dest != nullptr) CompAbandon(dest);
        return r;
    }
    if (dest != nullptr && CompClose(dest) != 0) r = zcFinishFailed;
    if (sourceError != 0) RaiseIO(sourceError, "close error on " + FFileSource);
    if (r == zcOk && !FCompfromBuff && FDeleteSource && ::unlink(FFileSource.c_str()) != 0)
        RaiseIO(errno, "cannot erase " + FFileSource);
    return r;
}

// Packs an open source file; EndCompress closes both.
TZyCompResult TZyComp::CompressFile(int source, TCompStream* dest) {
    lastPercent_ = 0;
    struct stat st;
    if (::fstat(source, &st) != 0) RaiseIO(errno, "cannot size " + FFileSource);
    total_ = st.st_size;
    done_ = 0;
    if (FProgressStep > 0) DoProgress();

    std::vector<char> block(kBlockSize);
    for (;;) {
        ssize_t got = ReadSome(source, block.data(), block.size());
        if (got < 0) return zcSourceReadFailed;
        if (got == 0) break;
        if (CompWrite(dest, block.data(), static_cast<uint32_t>(got)) != got) return zcContainerShort;
        ProgressStepBy(got);
    }
    return zcOk;
}

// Packs the pack buffer in one write; EndCompress closes the container.
TZyCompResult TZyComp::CompressBuffer(TCompStream* dest) {
    lastPercent_ = 0;
    total_ = compLength_;
    done_ = 0;
    if (FProgressStep > 0) DoProgress();
    if (compLength_ > 0) {
        if (CompWrite(dest, compBuffer_.data(), static_cast<uint32_t>(compLength_)) != compLength_)
            return zcContainerShort;
        ProgressStepBy(compLength_);
    }
    return zcOk;
}

TZyCompResult TZyComp::UnCompress() {
    if (!fileio::IsRegularFile(FFileSource)) {
        ShowError("Can't open: " + FFileSource);
        return zcSourceFailed;
    }
    // Sizing needs read access only, so read-only containers can be unpacked. The container is
    // read through this same descriptor, so that the file sized is the file unpacked.
    const int fd = fileio::OpenRegular(FFileSource, O_RDONLY);
    if (fd < 0 && IsNoRegularFile(errno)) {  // replaced since the test above
        ShowError("Can't open: " + FFileSource);
        return zcSourceFailed;
    }
    if (fd < 0) RaiseIO(errno, "cannot open " + FFileSource);
    FileHandle file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) RaiseIO(errno, "cannot size " + FFileSource);
    const int64_t total = st.st_size;

    TCompStream* opened = CompOpenDescriptor(fd, FFileSource, "r");
    if (opened == nullptr) {
        ShowError("Can't open: " + FFileSource);
        return zcSourceFailed;
    }
    ContainerHandle source(opened);

    TZyCompResult r;
    if (FunComptoBuff) {
        if (!file.Close()) RaiseIO(errno, "close error on " + FFileSource);
        r = UnCompressData(source.get(), -1, total);
    } else {
        FileHandle made(CreateDestination(FFileDestination, fd));
        if (!file.Close()) RaiseIO(errno, "close error on " + FFileSource);
        const int dest = made.Release();
        if (dest < 0) {
            ShowError("Can't create: " + FFileDestination);
            source.Close();
            return zcDestinationFailed;
        }
        r = UnCompressData(source.get(), dest, total);
        if (r == zcDestinationFailed) {
            // The destination is incomplete: report it and keep the host running.
            ShowError("Can't close file.");
            source.Close();
            return zcDestinationFailed;
        }
    }
    if (source.Close() != 0) {
        ShowError("close Error.");
        r = zcContainerDamaged;
    }
    if (r == zcOk && FDeleteSource) ::unlink(FFileSource.c_str());
    return r;
}

// Reads the open container into the unpack buffer (destFd < 0) or into destFd, which it closes.
// zcDestinationFailed means that the destination failed (a short write or an error on closing).
TZyCompResult TZyComp::UnCompressData(TCompStream* source, int destFd, int64_t total) {
    TZyCompResult result = zcOk;
    lastPercent_ = 0;
    done_ = 0;
    total_ = total;
    if (FProgressStep > 0) DoProgress();

    if (destFd < 0) {
        if (!CompIsCompressed(source)) return zcNotAContainer;
        int32_t n = CompRead(source, unCompBuffer_.data(), kBufferSize);
        if (n < 0) {
            unCompLength_ = 0;
            return zcSourceFailed;
        }
        unCompLength_ = n;
        char extra;
        if (n == kBufferSize && CompRead(source, &extra, 1) > 0) {
            // More content than the buffer holds: refuse rather than deliver part of it.
            unCompLength_ = 0;
            return zcSourceFailed;
        }
        return zcOk;
    }

    // Progress counts the container's bytes consumed, as the total is the container's size: the
    // unpacked bytes would run past it by the compression ratio.
    FileHandle dest(destFd);
    std::vector<char> block(kBlockSize);
    auto stepTo = [&](int64_t consumed) {
        const int64_t step = std::min(consumed, total_) - done_;
        if (step > 0) ProgressStepBy(step);
    };
    for (;;) {
        int32_t n = CompRead(source, block.data(), static_cast<uint32_t>(block.size()));
        if (n < 0) {
            result = zcSourceFailed;
            break;
        }
        if (n == 0) break;
        if (WriteQuietly(dest.get(), block.data(), static_cast<size_t>(n)) != static_cast<size_t>(n)) {
            result = zcDestinationFailed;
            break;
        }
        stepTo(CompBytesConsumed(source));
    }
    if (result == zcOk) stepTo(total_);  // all of it is done, whatever was left unread
    if (!dest.Close()) result = zcDestinationFailed;
    return result;
}
