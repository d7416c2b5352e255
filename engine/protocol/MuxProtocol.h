// The steps of the device protocol over the serial link: the search for the
// multiplexer, the programmer probe, the channel queries, the start of
// programming, the status poll, and the downloads with the project loading
// they need. Every step reports through Code and Msg.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ProjectHeader.h"
#include "Wire.h"
#include "chanlink.h"

class TSerialLink;
class TProjectPaths;
class TZyComp;

struct TChannelStatus {
    std::string Text;
    TResultCode Code = 0;
};

class TMuxProtocol {
public:
    static constexpr int kMaxDrainBytes = CHANLINK_MAX_DRAIN_BYTES;
    static constexpr int kMuxDrainReads = CHANLINK_MUX_DRAIN_READS;
    // A channel command or a download without the port a search left open.
    static constexpr const char* kNoMultiplexerText = "No multiplexer";

    // Speaks over Link; finds project files by name in Paths and reads them
    // through a container component of its own.
    TMuxProtocol(TSerialLink& Link, const TProjectPaths& Paths);
    ~TMuxProtocol();
    TMuxProtocol(const TMuxProtocol&) = delete;
    TMuxProtocol& operator=(const TMuxProtocol&) = delete;

    // Start-up: no status text, no download running.
    void Reset();

    // ---- search and probe ------------------------------------------------
    void FindMultiplexer(int32_t& Port, TResultCode& Code, std::string& Msg);
    void ProbeComPort(const std::string& Name);
    void ProbeProgrammer(int32_t Channel, TResultCode& Code, std::string& Msg);

    // ---- channel queries, programming, status ----------------------------
    void ReadProjectName(int32_t Channel, int32_t& ProjValue, TResultCode& Code, std::string& Msg);
    void ReadAccuState(int32_t Channel, int32_t& AccuPercent, TResultCode& Code, std::string& Msg);
    void ReadTargetVoltage(int32_t Channel, int32_t& Voltage, TResultCode& Code, std::string& Msg);
    void StartProgramming(int32_t Channel, TResultCode& Code, std::string& Msg);
    void QueryDevice(int32_t Channel, TResultCode& Code, std::string& Msg);
    void GetChannelStatus(int32_t Channel, TResultCode& Code, std::string& Msg);
    void PollStatus();
    // Splits RxText by the channel markers into the channels' stored status.
    void SplitStatus();

    // ---- project file and downloads ---------------------------------------
    void LoadProject(const std::string& Name, TProjectHeader& Header, TResultCode& Code, std::string& Msg);
    void DownloadProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg);
    void SendProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg);
    // Kind 1 = Flash, any other value = EEPROM.
    void DownloadBlock(int32_t Kind, const uint8_t* Data, int32_t Size, uint32_t Address, int32_t Channel,
                       TResultCode& Code, std::string& Msg);

    // ---- what the steps left ----------------------------------------------
    const TChannelStatus& ChannelState(int32_t Channel) const { return ChannelStatus.at(Channel); }
    const std::vector<uint8_t>& FlashImage() const { return FlashBuf; }
    const std::vector<uint8_t>& EepromImage() const { return EepromBuf; }
    int32_t FlashLength() const { return FlashLen; }
    int32_t EepromLength() const { return EepromLen; }

private:
    friend struct TKFormTestAccess;

    // The port hung up: no multiplexer, and every channel reports it until
    // the next search.
    void PortLost();
    // Before a command: what arrived while no reply was awaited is taken as
    // the status stream and split by channel (not during a download).
    void TakeWaitingBytes();
    // The channel check shared by the queries; true when the command may go.
    bool CheckChannel(int32_t Channel, TResultCode& Code, std::string& Msg);
    // The channel check, then Command's exchange into Reply. False (Code and
    // Msg set) when the channel is refused or the exchange failed.
    bool Ask(int32_t Channel, const wire::TCommand& Command, uint8_t* Reply, TResultCode& Code, std::string& Msg);
    // A 16-bit reading, low byte first.
    bool ReadWord(int32_t Channel, const wire::TCommand& Command, int32_t& Value, TResultCode& Code, std::string& Msg);
    // A download needs the port a search left open; false ("No multiplexer")
    // without it.
    bool PortOpenFor(TResultCode& Code, std::string& Msg);
    // ESC '!' d: download mode for the channel; status polling stops.
    void EnterDownloadMode(int32_t Channel);
    // The RTS pulse that ends download mode; status polling resumes.
    void EndDownloadMode();
    // One block: Command, address, length, the dropped reply byte, the data
    // and their sum; true when the programmer took it (CR).
    bool SendBlock(const wire::TCommand& Command, uint32_t Address, const uint8_t* Data, uint16_t Length);

    TSerialLink& link_;
    const TProjectPaths& paths_;
    std::unique_ptr<TZyComp> projectFiles_;

    int32_t FlashLen = 0;
    int32_t EepromLen = 0;
    std::vector<uint8_t> FlashBuf;  // empty: no Flash image
    std::vector<uint8_t> EepromBuf;  // empty: no EEPROM image
    int32_t StatusChannel = 0;  // the last marker's channel, never reset by a time-out
    std::string RxText;
    bool MuxPresent = false;
    int32_t ProgVersion = 0;
    std::array<TChannelStatus, CHANLINK_CHANNELS> ChannelStatus{};
    bool Downloading = false;

    // Searches started so far; a search that finds the count changed after a
    // dispatch step was overtaken by a search nested in it, and gives way.
    uint32_t searches_ = 0;
    int searchDepth_ = 0;
    // Outcome of the last search that ran to its end.
    int32_t lastSearchPort_ = 0;
    TResultCode lastSearchCode_ = rcNoMultiplexer;
    std::string lastSearchMsg_;
};
