#include "TestSupport.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes TextBytes(size_t n) {
    static const std::string words = "channel programmer download flash eeprom project store ";
    Bytes b(n);
    // The step of 7 shares no factor with the 55 letters, and i / 13 shifts the walk by one more
    // every 13 bytes: index 12 takes letter 29, index 13 takes letter 37.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(words[(i * 7 + i / 13) % words.size()]);
    return b;
}

int Shell(const std::string& shellCommand) {
    int st = std::system(shellCommand.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Bytes RawDeflate(const Bytes& data, int level, int strategy) {
    z_stream zs{};
    // Negative window bits give bare deflate data without the zlib header and checksum, as a gzip
    // member needs.
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    // A single deflate call must finish the stream, so the output is sized for the worst case
    // beforehand.
    Bytes out(deflateBound(&zs, data.size()) + 64);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    return out;
}

static void PutLong(Bytes& b, uint32_t v) {
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes MakeMember(const Bytes& data, const MemberSpec& spec) {
    Bytes m(10);
    m[0] = spec.sig0;
    m[1] = spec.sig1;
    m[2] = spec.method;
    m[3] = spec.flags;
    for (int i = 0; i < 6; ++i) m[4 + i] = spec.tail[i];
    // The optional fields follow in the order the gzip layout fixes, which is not the order of
    // their flag bits: 0x02 comes last.
    if (spec.flags & 0x04) {
        m.push_back(static_cast<uint8_t>(spec.extra.size()));
        m.push_back(static_cast<uint8_t>(spec.extra.size() >> 8));
        m.insert(m.end(), spec.extra.begin(), spec.extra.end());
    }
    if (spec.flags & 0x08) {
        m.insert(m.end(), spec.name.begin(), spec.name.end());
        m.push_back(0);
    }
    if (spec.flags & 0x10) {
        m.insert(m.end(), spec.comment.begin(), spec.comment.end());
        m.push_back(0);
    }
    if (spec.flags & 0x02) {
        m.push_back(static_cast<uint8_t>(spec.hcrc));
        m.push_back(static_cast<uint8_t>(spec.hcrc >> 8));
    }
    if (spec.stored) {
        // A stored block has a 16-bit length followed by its complement, so data may hold at most
        // 65535 bytes. Three bytes give 03 00 FC FF.
        uint16_t len = static_cast<uint16_t>(data.size());
        m.push_back(0x01);
        m.push_back(static_cast<uint8_t>(len));
        m.push_back(static_cast<uint8_t>(len >> 8));
        m.push_back(static_cast<uint8_t>(~len));
        m.push_back(static_cast<uint8_t>(~len >> 8));
        m.insert(m.end(), data.begin(), data.end());
    } else {
        Bytes payload = RawDeflate(data, 6, Z_DEFAULT_STRATEGY);
        m.insert(m.end(), payload.begin(), payload.end());
    }
    uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    PutLong(m, crc + static_cast<uint32_t>(spec.crcDelta));
    PutLong(m, static_cast<uint32_t>(data.size()) + static_cast<uint32_t>(spec.lenDelta));
    return m;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    // The default action of SIGXFSZ ends the process; ignored, the write fails with an error
    // instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    oldCur_ = lim.rlim_cur;
    oldMax_ = lim.rlim_max;
    // Only the soft limit drops. The hard one stays, so an unprivileged process can raise the soft
    // limit again in the destructor.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit lim{oldCur_, oldMax_};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::signal(SIGXFSZ, oldHandler_);
}

}  // namespace testsupport
