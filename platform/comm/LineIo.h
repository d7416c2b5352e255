// Internal: a tty's line settings as its driver holds them (termios2: the
// flags, the characters and both speeds), read and written in one call each.
// Kept apart from <termios.h>, which cannot sit beside <asm/termbits.h>; like
// the whole layer, 0 or -errno.
#pragma once

#include <cstdint>
#include <memory>

namespace comm::detail {

// termios2's fields; the flags have the values that <termios.h> gives them.
struct LineRecord {
    uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    uint8_t line = 0;
    uint8_t cc[32] = {};
    uint32_t ispeed = 0, ospeed = 0;
    bool operator==(const LineRecord&) const = default;
};

// TCGETS2 and TCSETS2, so that tests can put a driver of their own behind them.
class LineIo {
public:
    virtual ~LineIo() = default;
    virtual int Read(LineRecord& r) = 0;
    virtual int Write(const LineRecord& r) = 0;
};

// On a tty descriptor (not owned).
std::unique_ptr<LineIo> MakeTtyLineIo(int fd);

// Both directions at `rate` (> 0), any rate: the speed bits and both speeds.
void SetRate(LineRecord& r, uint32_t rate);
// The speed bits and speeds of `from` in `r`.
void KeepRate(LineRecord& r, const LineRecord& from);
// Whether read-back speeds are the asked rate, within the 2 % by which
// drivers (and the kernel for its standard rates) round.
bool SpeedsTaken(uint32_t asked, uint32_t in, uint32_t out);
// The speeds of both directions as the driver reports them.
int GetSpeeds(int fd, uint32_t& in, uint32_t& out);

}  // namespace comm::detail
