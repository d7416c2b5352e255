// Shared helpers of the container tests: whole-file I/O, fixture members (a temporary folder is
// testsupport::TempDir, shared with the other subsystems' tests).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "Unprivileged.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);
bool Exists(const std::string& path);
Bytes ToBytes(const std::string& s);
Bytes RandomBytes(size_t n, uint32_t seed);  // incompressible
Bytes TextBytes(size_t n);  // compressible
int Shell(const std::string& shellCommand);  // exit status, -1 when it did not exit normally

// Raw deflate of data with the given zlib level and strategy (window bits -15, memory level 8).
Bytes RawDeflate(const Bytes& data, int level, int strategy);
// One gzip-layout member: sig, method, flags, six tail bytes, optional fields, payload, trailer.
struct MemberSpec {
    uint8_t sig0 = 0x1F, sig1 = 0x8B, method = 8, flags = 0;
    uint8_t tail[6] = {0, 0, 0, 0, 0, 0};
    Bytes extra;  // written when flags has 0x04
    std::string name;  // 0x08
    std::string comment;  // 0x10
    uint16_t hcrc = 0;  // 0x02
    int crcDelta = 0;  // added to the stored CRC
    int lenDelta = 0;  // added to the stored length
    bool stored = false;  // payload as one stored deflate block
};
Bytes MakeMember(const Bytes& data, const MemberSpec& spec = {});
Bytes Concat(std::initializer_list<Bytes> parts);

// Lowers the file-size limit of the process for its lifetime, so that writes beyond it end
// short, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long oldCur_, oldMax_;
    void (*oldHandler_)(int);
};

// Runs fn as an unprivileged user when the tests run as root (permission bits bind then too).
using testplatform::RunUnprivileged;

}  // namespace testsupport
