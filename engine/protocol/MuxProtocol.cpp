// The protocol's own state: its container for project files, and what the
// link hands it (status bytes, a lost port).
#include "MuxProtocol.h"

#include "ProjectFile.h"
#include "Wire.h"
#include "ZyCompU.h"
#include "SerialLink.h"

TMuxProtocol::TMuxProtocol(TSerialLink& Link, const TProjectPaths& Paths)
    : link_(Link), paths_(Paths), projectFiles_(std::make_unique<TZyComp>()) {
    project_file::SetUpContainer(*projectFiles_);
    link_.SetListener([this] { PortLost(); });
}

TMuxProtocol::~TMuxProtocol() { link_.SetListener({}); }

void TMuxProtocol::Reset() {
    RxText.clear();
    Downloading = false;
}

void TMuxProtocol::PortLost() {
    MuxPresent = false;
    // A search in progress leaves the channels empty as it always does.
    if (searchDepth_ == 0) {
        for (TChannelStatus& s : ChannelStatus) s = TChannelStatus{wire::PortFailedText, rcNoMultiplexer};
    }
}

void TMuxProtocol::TakeWaitingBytes() {
    // Status that a download's own reads met waits in the link until then.
    if (Downloading) return;
    const bool portOk = link_.TakeWaitingBytes();
    RxText += link_.TakeStatus();
    // A port that went under the read leaves every channel at its failure.
    if (portOk) SplitStatus();
}
