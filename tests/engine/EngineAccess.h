// Test-only access to the engine's private state: a test sets up what a
// search or a probe would have left, and looks at what an operation left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mainformdll.h"

struct TKFormTestAccess {
    static bool& MuxPresent(TKForm& f) { return f.protocol_.MuxPresent; }
    static bool& Downloading(TKForm& f) { return f.protocol_.Downloading; }
    static int32_t& ProgVersion(TKForm& f) { return f.protocol_.ProgVersion; }
    static std::vector<std::string>& Store(TKForm& f) { return f.store_.Store; }
    static const std::vector<std::string>& Store(const TKForm& f) { return f.store_.Store; }

    static const TChannelStatus& ChannelStatus(const TKForm& f, int32_t Channel) {
        return f.protocol_.ChannelStatus.at(Channel);
    }
    static bool LinkFailed(const TKForm& f) { return f.link_.Failed(); }
    static bool WriteFailed(const TKForm& f) { return f.link_.PortFailed(); }
    static const std::string& StorePath(const TKForm& f) { return f.store_.Path(); }
    static int32_t FlashLen(const TKForm& f) { return f.protocol_.FlashLen; }
    static int32_t EepromLen(const TKForm& f) { return f.protocol_.EepromLen; }
    static const std::vector<uint8_t>& FlashBuf(const TKForm& f) { return f.protocol_.FlashBuf; }
    static const std::vector<uint8_t>& EepromBuf(const TKForm& f) { return f.protocol_.EepromBuf; }
};
