// The engine of the programming library: one hidden form object per loaded
// library that owns the serial port and the container component, the project
// store and the device protocol. Every operation runs on the calling thread
// and reports through Code and Msg, which the export copies out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ProjectHeader.h"
#include "link/SerialLink.h"
#include "store/ProjectStore.h"
#include "chanlink.h"

class TZyComp;

struct TChannelStatus {
    std::string Text;
    TResultCode Code = 0;
};

class TKForm {
public:
    static constexpr uint32_t kReplyTimeoutMs = TSerialLink::kReplyTimeoutMs;
    static constexpr uint32_t kLongReplyTimeoutMs = TSerialLink::kLongReplyTimeoutMs;
    static constexpr uint32_t kWriteTimeoutMs = TSerialLink::kWriteTimeoutMs;
    static constexpr int kMaxDrainBytes = CHANLINK_MAX_DRAIN_BYTES;
    static constexpr int kMaxPollBytes = TSerialLink::kMaxPollBytes;
    static constexpr int kMuxDrainReads = 1000;
    static constexpr uint32_t kResyncQuietMs = TSerialLink::kResyncQuietMs;
    static constexpr uint32_t kResyncMaxMs = TSerialLink::kResyncMaxMs;
    static constexpr uint32_t kLateReplyWindowMs = TSerialLink::kLateReplyWindowMs;

    // Creates the components with the form's settings and runs FormCreate.
    TKForm();
    // The link closes an open port without dispatching the caller's messages.
    ~TKForm();
    TKForm(const TKForm&) = delete;
    TKForm& operator=(const TKForm&) = delete;

private:
    // The engine's state is its own: an operation starts with
    // BeginOperation, and tests look at it (and set it up) through
    // tests/engine/EngineAccess.h.
    friend struct TKFormTestAccess;

    // The pieces: the link, the project store, and (below) the protocol state.
    TSerialLink link_;
    TProjectStore store_;
    // Project files for a download are read through a container of their own.
    std::unique_ptr<TZyComp> projectFiles_;

    int32_t FlashLen = 0;
    int32_t EepromLen = 0;
    std::vector<uint8_t> FlashBuf;  // empty: no Flash image
    std::vector<uint8_t> EepromBuf;  // empty: no EEPROM image
    int32_t StatusChannel = 0;
    std::string RxText;
    bool MuxPresent = false;
    int32_t ProgVersion = 0;
    std::array<TChannelStatus, CHANLINK_CHANNELS> ChannelStatus{};
    bool Downloading = false;

    // Searches started so far; a search that finds the count changed after a
    // dispatch step was overtaken by a search nested in it, and gives way.
    uint32_t Searches = 0;
    int SearchDepth = 0;
    // Outcome of the last search that ran to its end.
    int32_t LastSearchPort = 0;
    TResultCode LastSearchCode = rcNoMultiplexer;
    std::string LastSearchMsg;

public:
    // ---- start-up ------------------------------------------------------
    void FormCreate();

    // ---- one operation ---------------------------------------------------
    // Starts an engine step: the link failure of the last one is forgotten.
    void BeginOperation() { link_.BeginOperation(); }
    // Name of project number Index in store order; false when there is none.
    bool ProjectAt(int32_t Index, std::string& Name) const { return store_.At(Index, Name); }

    // ---- serial link (TSerialLink) ------------------------------------------
    TSerialLink& Link() { return link_; }
    bool OpenPort(const std::string& Name) { return link_.OpenPort(Name); }
    void ClosePort() { link_.ClosePort(); }
    void SetControlLines(bool State) { link_.SetControlLines(State); }
    void SetRtsLine(bool State) { link_.SetRtsLine(State); }
    void ProcessMessages() { link_.ProcessMessages(); }
    void Wait(uint16_t Ms) { link_.Wait(Ms); }
    bool SendByte(uint8_t B) { return link_.SendByte(B); }
    bool ReceiveByte(uint8_t& B, uint32_t TimeoutMs = kReplyTimeoutMs) { return link_.ReceiveByte(B, TimeoutMs); }
    int32_t InQueCount() { return link_.InQueCount(); }
    bool ReadPending(uint8_t& B) { return link_.ReadPending(B); }
    bool PortOpen() { return link_.PortOpen(); }
    void PortGone() { link_.PortGone(); }
    bool Resync() { return link_.Resync(); }
    void AwaitReply(int Bytes) { link_.AwaitReply(Bytes); }
    void SendSequence(std::initializer_list<uint8_t> Bytes) { link_.SendSequence(Bytes); }
    void SendCommand(std::string_view Command) { link_.SendCommand(Command); }
    void SendWord(uint16_t Value) { link_.SendWord(Value); }
    void SendLong(uint32_t Value) { link_.SendLong(Value); }
    void SelectChannel(int32_t Channel) { link_.SelectChannel(Channel); }
    // Before a command: what arrived while no reply was awaited is taken as
    // the status stream and split by channel (not during a download).
    void TakeWaitingBytes();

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

    // ---- project store (TProjectStore) --------------------------------------
    TProjectStore& Projects() { return store_; }
    int FindProject(const std::string& Name) const { return store_.Find(Name); }
    void GetField(const std::string& Rec, int32_t N, std::string& F) { TProjectStore::GetField(Rec, N, F); }
    void AddProject(const std::string& Path, TResultCode& Code, std::string& Msg) { store_.Add(Path, Code, Msg); }
    void DeleteProject(const std::string& Name, TResultCode& Code, std::string& Msg) { store_.Delete(Name, Code, Msg); }
    bool SaveStore() { return store_.Save(); }
    void RefreshStore() { store_.Refresh(); }
    std::string StoreText() const { return store_.Text(); }

    // ---- project file and downloads ---------------------------------------
    void LoadProject(const std::string& Name, TProjectHeader& Header, TResultCode& Code, std::string& Msg);
    void DownloadProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg);
    void SendProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg);
    // Kind 1 = Flash, any other value = EEPROM.
    void DownloadBlock(int32_t Kind, const uint8_t* Data, int32_t Size, uint32_t Address, int32_t Channel,
                       TResultCode& Code, std::string& Msg);

private:
    // The channel check shared by the queries; true when the command may go.
    bool CheckChannel(int32_t Channel, TResultCode& Code, std::string& Msg);
    // Sends Command, receives a 16-bit reading, low byte first. False (Code
    // and Msg set) when the channel is refused or no reply came.
    bool ReadWord(int32_t Channel, std::string_view Command, int32_t& Value, TResultCode& Code, std::string& Msg);
    // A download needs the port a search left open; false (1 "No
    // multiplexer") without it.
    bool PortOpenFor(TResultCode& Code, std::string& Msg);
    // ESC '!' d: download mode for the channel; status polling stops.
    void EnterDownloadMode(int32_t Channel);
    // The RTS pulse that ends download mode; status polling resumes.
    void EndDownloadMode();
    // One block: Command, address, length, the dropped reply byte, the data
    // and their sum; true when the programmer took it (CR).
    bool SendBlock(std::string_view Command, uint32_t Address, const uint8_t* Data, uint16_t Length);
};

// The one engine of the loaded library.
extern TKForm* KForm;

namespace chanlink_detail {
// Module start-up and the engine's creation, as loading the library runs them;
// tests that link the engine statically call them themselves.
void LibraryStartup();
void LibraryShutdown();
}  // namespace chanlink_detail
