/*
 * Writes one input to a reused in-memory file and drives the container readers over it by path.
 * ReadLayer pulls the content through the stream functions under two signatures, then one
 * long-lived component unpacks it to its buffer and to /dev/null. Out-of-range lengths or result
 * codes trap, while EInOutError counts as an ordinary answer to bad input.
 */
#include "CompReadFuzz.h"

#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "CompIO.h"
#include "ZyCompU.h"

namespace {

// The input as a file with a path, kept in memory.
class MemFile {
public:
    MemFile() : fd_(memfd_create("comp-fuzz", MFD_CLOEXEC)) {}
    ~MemFile() {
        if (fd_ >= 0) close(fd_);
    }
    bool Fill(const uint8_t* data, size_t size) {
        // Without the truncation a shorter input would keep the tail of the longer one before it;
        // without the seek the write would start at the old offset.
        if (fd_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return false;
        size_t done = 0;
        while (done < size) {
            ssize_t put = write(fd_, data + done, size - done);
            if (put <= 0) return false;
            done += static_cast<size_t>(put);
        }
        return true;
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

void ReadLayer(const std::string& path, size_t piece) {
    TCompStream* s = CompOpen(path, "r");
    if (s == nullptr) return;
    std::vector<uint8_t> buf(piece);
    size_t total = 0;
    // Bounded: small inputs can inflate a thousandfold.
    for (int i = 0; i < 4096 && total < (8u << 20); ++i) {
        int32_t n = CompRead(s, buf.data(), static_cast<uint32_t>(buf.size()));
        if (n <= 0) break;
        if (static_cast<size_t>(n) > buf.size()) __builtin_trap();
        total += static_cast<size_t>(n);
    }
    CompIsCompressed(s);
    CompClose(s);
}

}  // namespace

int CompReadFuzzOneInput(const uint8_t* data, size_t size) {
    static MemFile file;
    static TZyComp comp;
    if (!file.Fill(data, size)) return 0;
    const std::string path = file.Path();
    // A last byte of 65 and a first byte of 9 give 1 + 1 * 512 + 2 = 515. The range is 1 to 32263,
    // so the read buffer is never empty.
    const size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 64 * 512 + data[0] % 7;
    try {
        ResetCompSignature();
        ReadLayer(path, piece);
        SetCompSignature(0x4C43);
        ReadLayer(path, 16384);

        comp.SetWindowOnError(false);
        comp.SetFileSource(path);
        comp.SetunComptoBuff(true);
        int r = comp.UnCompress();
        if (r < 0 || r > 4 || comp.UnCompLength() < 0 || comp.UnCompLength() > TZyComp::kBufferSize) __builtin_trap();
        const char* buf;
        int32_t len;
        comp.GetUnCompBuffer(buf, len);
        ResetCompSignature();
        comp.SetunComptoBuff(false);
        comp.SetFileDestination("/dev/null");
        r = comp.UnCompress();
        if (r < 0 || r > 4) __builtin_trap();
    } catch (const EInOutError&) {}
    // Reached after a caught EInOutError too, so the signature set above does not carry over to
    // the next input.
    ResetCompSignature();
    return 0;
}
