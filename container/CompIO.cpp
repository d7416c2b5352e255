#include "CompIO.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileIO.h"
#include "fileio/RegularFile.h"

namespace {

// Size of both the input and the output buffer. When writing, kBufSize minus avail_out is the
// number of compressed bytes still waiting to go to the file.
constexpr uInt kBufSize = 16384;
// Room in front of the input buffer: the header test gives back up to two signature bytes, and
// the first of them may have come from the previous fill of the buffer.
constexpr uInt kGiveBackRoom = 2;

// Compared at the start of each member, not only at opening, so a change also affects members
// still to come in a container being read.
uint8_t gCompSignature[2] = {0x1F, 0x8B};
// The six header bytes after the flags. Parsing a header overwrites them and CompOpen copies them
// into the next header it writes.
uint8_t gCompHeaderTail[6] = {0, 0, 0, 0, 0, 0};

constexpr int kEndOfInput = -1;

[[noreturn]] void RaiseIO(int err, const std::string& what) {
    throw EInOutError(err, what + ": " + std::strerror(err));
}

using container_detail::ReadSome;
using container_detail::WriteQuietly;

// Writes up to n bytes. A full device or a file-size limit ends the write short, as a short
// count; any other failure is a file error and raises.
size_t WriteAll(int fd, const void* buf, size_t n, const std::string& path) {
    // A write that returns 0 leaves errno alone, so a stale value from an earlier call would be
    // taken for the reason of a short count.
    errno = 0;
    size_t done = WriteQuietly(fd, buf, n);
    if (done < n && errno != 0 && errno != ENOSPC && errno != EDQUOT && errno != EFBIG)
        RaiseIO(errno, "write error on " + path);
    return done;
}

}  // namespace

EInOutError::EInOutError(int errorCode, const std::string& what) : std::runtime_error(what), ErrorCode(errorCode) {}

struct TCompStream {
    z_stream stream{};
    // Last zlib code, or Z_ERRNO for a file error. A negative value still here at the end is what
    // CompDestroy returns.
    int lastError = Z_OK;
    bool endOfInput = false;
    int fd = -1;
    std::unique_ptr<Bytef[]> inAlloc;  // kGiveBackRoom + kBufSize
    Bytef* inBuf = nullptr;
    std::unique_ptr<Bytef[]> outBuf;  // kBufSize
    // Includes bytes that still lie unread in the input buffer; CompBytesConsumed subtracts those.
    int64_t fileIn = 0;  // bytes read from the file so far
    // CRC-32 of the unpacked data: of the current member when reading, of everything taken so far
    // when writing.
    uLong crc = 0;
    uint32_t memberOut = 0;  // bytes inflated from the current member, modulo 2^32
    std::string path;
    // Set by the header check when the signature is missing; from then on CompRead copies the
    // bytes unchanged.
    bool raw = false;
    char mode = 0;
    // Tells CompDestroy whether a deflate or inflate state exists that must be ended.
    bool zStarted = false;
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
};

namespace {

// Also takes a half-built stream, which is why CompOpen can call it at any failure. The earliest
// trouble wins: with lastError at Z_DATA_ERROR and a failing close, the result is Z_DATA_ERROR,
// not Z_ERRNO.
int CompDestroy(TCompStream* s) {
    int result = Z_OK;
    if (s->zStarted) result = s->mode == 'w' ? deflateEnd(&s->stream) : inflateEnd(&s->stream);
    if (s->fd >= 0 && ::close(s->fd) != 0) result = Z_ERRNO;
    if (s->lastError < 0) result = s->lastError;
    delete s;
    return result;
}

// Gives 0 to 255, or kEndOfInput. The end is sticky, so callers may go on asking after it; a
// failed read ends the input too but leaves Z_ERRNO in lastError.
int CompGetByte(TCompStream* s) {
    if (s->endOfInput) return kEndOfInput;
    if (s->stream.avail_in == 0) {
        ssize_t got = ReadSome(s->fd, s->inBuf, kBufSize);
        if (got <= 0) {
            s->endOfInput = true;
            if (got < 0) s->lastError = Z_ERRNO;
            return kEndOfInput;
        }
        s->fileIn += got;
        s->stream.next_in = s->inBuf;
        s->stream.avail_in = static_cast<uInt>(got);
    }
    s->stream.avail_in--;
    return *s->stream.next_in++;
}

// Four bytes, least significant first; false when the input ends inside them.
bool CompGetLong(TCompStream* s, uint32_t& value) {
    value = 0;
    bool complete = true;
    for (int i = 0; i < 4; ++i) {
        int c = CompGetByte(s);
        if (c == kEndOfInput) {
            complete = false;
            continue;
        }
        // The bytes 10 27 00 00 (hex) give 0x2710, which is 10000.
        value |= static_cast<uint32_t>(c) << (8 * i);
    }
    if (!complete) s->lastError = Z_DATA_ERROR;
    return complete;
}

// Puts bytes taken from the input back in front of the unread input.
void CompGiveBack(TCompStream* s, const Bytef* bytes, uInt count) {
    if (count == 0) return;
    Bytef* base = s->inAlloc.get();
    if (static_cast<size_t>(s->stream.next_in - base) < count) {
        // Not reachable through the header test; kept so that the buffer is never overrun.
        if (s->stream.avail_in + count > kBufSize + kGiveBackRoom) {
            s->lastError = Z_DATA_ERROR;
            return;
        }
        std::memmove(base + count, s->stream.next_in, s->stream.avail_in);
        s->stream.next_in = base + count;
    }
    // If the first signature byte ended the previous fill and the second began this one, next_in
    // is at base + 3; giving back two moves it to base + 1, inside the spare room.
    s->stream.next_in -= count;
    s->stream.avail_in += count;
    // Moving the pointer alone is not enough: a refill may have replaced the bytes in front of it.
    std::memcpy(s->stream.next_in, bytes, count);
}

// Runs at opening and after each member's trailer. It leaves Z_OK when a member or plain bytes
// follow, Z_STREAM_END when nothing is left, and an error code otherwise.
void CompCheckHeader(TCompStream* s) {
    Bytef taken[2];
    uInt takenCount = 0;
    for (int i = 0; i < 2; ++i) {
        int c = CompGetByte(s);
        if (c == gCompSignature[i]) {
            taken[takenCount++] = static_cast<Bytef>(c);
            continue;
        }
        if (c != kEndOfInput) taken[takenCount++] = static_cast<Bytef>(c);
        CompGiveBack(s, taken, takenCount);
        if (s->lastError == Z_DATA_ERROR) return;
        // Needs a byte that really differs: an empty file does not become raw, so CompIsCompressed
        // stays true for it.
        if (c != kEndOfInput) s->raw = true;
        // A failed read of the file stays an error; it must not look like an empty file.
        if (s->lastError != Z_ERRNO) s->lastError = s->stream.avail_in != 0 ? Z_OK : Z_STREAM_END;
        return;
    }

    int method = CompGetByte(s);
    int flags = CompGetByte(s);
    // The top three flag bits are reserved; they could announce fields that the skipping below
    // would not know, and the payload would then be looked for in the wrong place.
    if (method != Z_DEFLATED || flags == kEndOfInput || (flags & 0xE0) != 0) {
        s->lastError = Z_DATA_ERROR;
        return;
    }
    for (uint8_t& b : gCompHeaderTail) {
        int c = CompGetByte(s);
        b = c == kEndOfInput ? 0 : static_cast<uint8_t>(c);
    }
    // The optional fields come in a fixed order, and each must be skipped whole for next_in to end
    // up at the first deflate byte.
    if (flags & 0x04) {  // FEXTRA
        int lo = CompGetByte(s);
        int hi = CompGetByte(s);
        if (lo != kEndOfInput && hi != kEndOfInput) {
            // Low byte first: lo = 5 and hi = 1 make 261 bytes to skip.
            unsigned len = static_cast<unsigned>(lo) + 256u * static_cast<unsigned>(hi);
            while (len-- != 0 && CompGetByte(s) != kEndOfInput) {}
        }
    }
    if (flags & 0x08) {  // FNAME
        int c;
        do c = CompGetByte(s);
        while (c != 0 && c != kEndOfInput);
    }
    if (flags & 0x10) {  // FCOMMENT
        int c;
        do c = CompGetByte(s);
        while (c != 0 && c != kEndOfInput);
    }
    if (flags & 0x02) {  // FHCRC, not compared
        CompGetByte(s);
        CompGetByte(s);
    }
    // One test covers all fields skipped above, because endOfInput stays set once any of them ran
    // short.
    s->lastError = s->endOfInput ? Z_DATA_ERROR : Z_OK;
}

// Drains the compressor (Z_FINISH at closing): 0 or a negative code. A failed write is reported
// through the result only, whatever the error.
int CompFlush(TCompStream* s, int flush) {
    // Each round writes what is pending and then lets deflate refill the buffer. CompClose relies
    // on this having finished before it writes the trailer.
    s->stream.avail_in = 0;
    bool done = false;
    for (;;) {
        // With avail_out at 16000, 384 bytes are waiting.
        uInt n = kBufSize - s->stream.avail_out;
        if (n != 0) {
            if (WriteQuietly(s->fd, s->outBuf.get(), n) != n) {
                s->lastError = Z_ERRNO;
                return Z_ERRNO;
            }
            s->stream.next_out = s->outBuf.get();
            s->stream.avail_out = kBufSize;
        }
        if (done) break;
        s->lastError = deflate(&s->stream, flush);
        // With nothing pending beforehand, Z_BUF_ERROR only says that the compressor had nothing
        // to add.
        if (n == 0 && s->lastError == Z_BUF_ERROR) s->lastError = Z_OK;
        // Room left over means the compressor is empty. The loop still goes round once more to
        // write this last part, then leaves at the test of done.
        done = s->stream.avail_out != 0 || s->lastError == Z_STREAM_END;
        if (s->lastError != Z_OK && s->lastError != Z_STREAM_END) break;
    }
    return s->lastError == Z_STREAM_END ? Z_OK : s->lastError;
}

// Counterpart of CompGetLong. WriteAll reports a full device as a short count, so that case is
// raised here as ENOSPC.
void CompPutLong(TCompStream* s, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        Bytef b = static_cast<Bytef>(value >> (8 * i));
        if (WriteAll(s->fd, &b, 1, s->path) != 1) RaiseIO(ENOSPC, "write error on " + s->path);
    }
}

}  // namespace

namespace {

// The record of a container about to be opened, its zlib stream started and its buffers made
// (steps before the file); nullptr when the mode names no direction or zlib cannot start.
TCompStream* CompStart(const std::string& path, const std::string& mode) {
    if (mode.empty()) return nullptr;
    auto* s = new TCompStream;
    s->path = path;  // kept whole: the container is never opened under a shortened name
    for (char c : mode) {
        if (c >= '0' && c <= '9')
            s->level = c - '0';
        else if (c == 'f')
            s->strategy = Z_FILTERED;
        else if (c == 'h')
            s->strategy = Z_HUFFMAN_ONLY;
        else if (c == 'r' || c == 'w')
            s->mode = c;
    }
    if (s->mode == 0) {
        CompDestroy(s);
        return nullptr;
    }

    if (s->mode == 'w') {
        s->outBuf.reset(new (std::nothrow) Bytef[kBufSize]);
        if (!s->outBuf || deflateInit2(&s->stream, s->level, Z_DEFLATED, -MAX_WBITS, 8, s->strategy) != Z_OK) {
            CompDestroy(s);
            return nullptr;
        }
        s->zStarted = true;
        s->stream.next_out = s->outBuf.get();
    } else {
        s->inAlloc.reset(new (std::nothrow) Bytef[kGiveBackRoom + kBufSize]);
        if (!s->inAlloc) {
            CompDestroy(s);
            return nullptr;
        }
        s->inBuf = s->inAlloc.get() + kGiveBackRoom;
        s->stream.next_in = s->inBuf;
        s->stream.avail_in = 0;
        if (inflateInit2(&s->stream, -MAX_WBITS) != Z_OK) {
            CompDestroy(s);
            return nullptr;
        }
        s->zStarted = true;
    }
    s->stream.avail_out = kBufSize;
    return s;
}

// The steps on the open file: the header written, or tested (its outcome stays in the record).
TCompStream* CompBegin(TCompStream* s) {
    if (s->mode == 'r') {
        CompCheckHeader(s);
        return s;
    }
    Bytef header[10] = {gCompSignature[0], gCompSignature[1], Z_DEFLATED, 0};
    std::memcpy(header + 4, gCompHeaderTail, 6);
    try {
        if (WriteAll(s->fd, header, sizeof header, s->path) != sizeof header)
            RaiseIO(ENOSPC, "write error on " + s->path);
    } catch (...) {
        CompDestroy(s);
        throw;
    }
    return s;
}

}  // namespace

TCompStream* CompOpen(const std::string& path, const std::string& mode) {
    if (path.empty()) return nullptr;
    TCompStream* s = CompStart(path, mode);
    if (s == nullptr) return nullptr;
    if (s->mode == 'w') {
        // Never waits at the open: a FIFO without a reader is refused.
        s->fd = fileio::OpenWithoutWaiting(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    } else {
        // Reading needs read access only, so read-only containers can be read. Only a regular
        // file is read: a FIFO or a device could block the caller or never end.
        s->fd = fileio::OpenRegular(path, O_RDONLY);
    }
    if (s->fd < 0) {
        CompDestroy(s);
        return nullptr;
    }
    return CompBegin(s);
}

TCompStream* CompOpenDescriptor(int fd, const std::string& path, const std::string& mode) {
    if (fd < 0) return nullptr;
    TCompStream* s = CompStart(path, mode);
    if (s == nullptr) return nullptr;
    s->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (s->fd < 0) {
        CompDestroy(s);
        return nullptr;
    }
    if (s->mode == 'w') {
        // A regular file holds the container alone, from its start, as one opened by name.
        struct stat st {};
        if (::fstat(s->fd, &st) != 0 ||
            (S_ISREG(st.st_mode) && (::ftruncate(s->fd, 0) != 0 || ::lseek(s->fd, 0, SEEK_SET) != 0))) {
            CompDestroy(s);
            return nullptr;
        }
    }
    return CompBegin(s);
}

int32_t CompRead(TCompStream* s, void* buf, uint32_t len) {
    if (s == nullptr || s->mode != 'r') return Z_STREAM_ERROR;
    if (s->lastError == Z_DATA_ERROR || s->lastError == Z_ERRNO) return -1;
    if (s->lastError == Z_STREAM_END) return 0;
    // Keeps the count within the signed return type.
    if (len > static_cast<uint32_t>(INT32_MAX)) len = INT32_MAX;

    z_stream& zs = s->stream;
    Bytef* mark = static_cast<Bytef*>(buf);
    zs.next_out = mark;
    zs.avail_out = len;
    // Adds the output since mark to the checksum and the length. It has to run before a trailer is
    // compared, or the last bytes of the member would be missing from both.
    auto account = [&] {
        uInt produced = static_cast<uInt>(zs.next_out - mark);
        if (produced != 0) s->crc = crc32(s->crc, mark, produced);
        s->memberOut += produced;
        mark = zs.next_out;
    };

    while (zs.avail_out != 0) {
        // Buffered bytes, including those given back by the header check, go out first; the rest
        // is read straight into the caller's memory. With 100 buffered and 300 wanted, 200 come
        // directly from the file.
        if (s->raw) {
            account();
            uInt n = zs.avail_in < zs.avail_out ? zs.avail_in : zs.avail_out;
            if (n != 0) {
                std::memcpy(zs.next_out, zs.next_in, n);
                zs.next_out += n;
                zs.next_in += n;
                zs.avail_out -= n;
                zs.avail_in -= n;
            }
            while (zs.avail_out != 0) {
                ssize_t got = ReadSome(s->fd, zs.next_out, zs.avail_out);
                if (got < 0) RaiseIO(errno, "read error on " + s->path);
                if (got == 0) break;
                s->fileIn += got;
                zs.next_out += got;
                zs.avail_out -= static_cast<uInt>(got);
            }
            return static_cast<int32_t>(len - zs.avail_out);
        }
        if (zs.avail_in == 0 && !s->endOfInput) {
            ssize_t got = ReadSome(s->fd, s->inBuf, kBufSize);
            if (got <= 0) {
                // No break here: inflate may still hold output from earlier input, so it gets one
                // more call before the test at the loop's end stops.
                s->endOfInput = true;
                if (got < 0) {
                    s->lastError = Z_ERRNO;
                    break;
                }
            } else {
                s->fileIn += got;
                zs.next_in = s->inBuf;
                zs.avail_in = static_cast<uInt>(got);
            }
        }
        s->lastError = inflate(&zs, Z_NO_FLUSH);
        if (s->lastError == Z_STREAM_END) {
            account();
            uint32_t storedCrc = 0, storedLen = 0;
            bool complete = CompGetLong(s, storedCrc) && CompGetLong(s, storedLen);
            // The stored length is modulo 2^32, as memberOut is: a member of 4294967301 bytes
            // stores 5.
            if (!complete || storedCrc != static_cast<uint32_t>(s->crc) || storedLen != s->memberOut) {
                s->lastError = Z_DATA_ERROR;
            } else {
                // Members may follow one another; their contents are delivered as one continuous
                // stream, even within a single call.
                CompCheckHeader(s);
                if (s->lastError == Z_OK) {
                    // inflateReset clears the totals, so they are carried over to keep counting
                    // across members.
                    uLong totalIn = zs.total_in, totalOut = zs.total_out;
                    inflateReset(&zs);
                    zs.total_in = totalIn;
                    zs.total_out = totalOut;
                    s->crc = 0;
                    s->memberOut = 0;
                }
            }
        }
        // Data cut off inside the deflate stream ends up as Z_BUF_ERROR, which CompRead does not
        // turn into -1. A caller that reads to the end learns of it from the result of CompClose.
        if (s->lastError != Z_OK || s->endOfInput) break;
    }
    account();
    // Bytes unpacked before an error are still delivered; the code waits in lastError for the next
    // call.
    return static_cast<int32_t>(len - zs.avail_out);
}

// Data counts as taken once deflate has accepted it. It may stay in the compressor or in outBuf
// until later writes or CompClose push it out.
int32_t CompWrite(TCompStream* s, const void* buf, uint32_t len) {
    if (s == nullptr || s->mode != 'w') return Z_STREAM_ERROR;
    // After a failed write the output is incomplete: nothing more goes into it.
    if (s->lastError < 0) return 0;
    if (len > static_cast<uint32_t>(INT32_MAX)) len = INT32_MAX;

    z_stream& zs = s->stream;
    zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(buf));
    zs.avail_in = len;
    while (zs.avail_in != 0) {
        if (zs.avail_out == 0) {
            size_t put;
            try {
                put = WriteAll(s->fd, s->outBuf.get(), kBufSize, s->path);
            } catch (...) {
                // Recorded before passing the exception on, so that later writes take nothing and
                // CompClose adds no trailer.
                s->lastError = Z_ERRNO;
                throw;
            }
            if (put != kBufSize) {
                s->lastError = Z_ERRNO;
                break;
            }
            zs.next_out = s->outBuf.get();
            zs.avail_out = kBufSize;
        }
        s->lastError = deflate(&zs, Z_NO_FLUSH);
        if (s->lastError != Z_OK) break;
    }
    uInt taken = len - zs.avail_in;
    if (taken != 0) s->crc = crc32(s->crc, static_cast<const Bytef*>(buf), taken);
    // The caller's buffer may be gone after the return, so no pointer into it is kept.
    zs.avail_in = 0;
    zs.next_in = Z_NULL;
    return static_cast<int32_t>(taken);
}

int32_t CompClose(TCompStream* s) {
    if (s == nullptr) return Z_STREAM_ERROR;
    if (s->mode == 'w' && s->lastError >= 0) {
        try {
            // Drain, checksum, length: the reader expects the trailer directly behind the deflate
            // stream. A failed drain comes back as a code, a failed trailer as an exception.
            if (CompFlush(s, Z_FINISH) != Z_OK) return CompDestroy(s);
            CompPutLong(s, static_cast<uint32_t>(s->crc));
            CompPutLong(s, static_cast<uint32_t>(s->stream.total_in));
        } catch (...) {
            s->lastError = Z_ERRNO;
            CompDestroy(s);
            throw;
        }
    }
    return CompDestroy(s);
}

// Skips CompFlush, so compressed bytes still in outBuf are dropped. An error code recorded earlier
// is kept as the result.
int32_t CompAbandon(TCompStream* s) {
    if (s == nullptr) return Z_STREAM_ERROR;
    if (s->mode == 'w' && s->lastError >= 0) s->lastError = Z_STREAM_ERROR;
    return CompDestroy(s);
}

bool CompIsCompressed(const TCompStream* s) { return s != nullptr && !s->raw; }

int64_t CompBytesConsumed(const TCompStream* s) {
    if (s == nullptr || s->mode != 'r') return 0;
    // With 16384 bytes read and 384 of them unread, 16000 are consumed.
    return s->fileIn - static_cast<int64_t>(s->stream.avail_in);
}

// 0x8B1F gives the bytes 0x1F 0x8B, the default signature.
void SetCompSignature(uint16_t signature) {
    gCompSignature[0] = static_cast<uint8_t>(signature & 0xFF);
    gCompSignature[1] = static_cast<uint8_t>(signature >> 8);
}

void ResetCompSignature() {
    gCompSignature[0] = 0x1F;
    gCompSignature[1] = 0x8B;
}
