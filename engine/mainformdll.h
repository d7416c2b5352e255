// The engine of the programming library: one hidden form object per loaded
// library, the face over its three pieces: the serial link (link/), the
// project store (store/) and the device protocol (protocol/). Every operation
// runs on the calling thread and reports through Code and Msg, which the
// export copies out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ProjectHeader.h"
#include "SerialLink.h"
#include "MuxProtocol.h"
#include "ProjectStore.h"
#include "chanlink.h"

class TKForm {
public:
    static constexpr uint32_t kReplyTimeoutMs = TSerialLink::kReplyTimeoutMs;
    static constexpr uint32_t kLongReplyTimeoutMs = TSerialLink::kLongReplyTimeoutMs;
    static constexpr uint32_t kWriteTimeoutMs = TSerialLink::kWriteTimeoutMs;
    static constexpr int kMaxDrainBytes = TMuxProtocol::kMaxDrainBytes;
    static constexpr int kMaxPollBytes = TSerialLink::kMaxPollBytes;
    static constexpr int kMuxDrainReads = TMuxProtocol::kMuxDrainReads;
    static constexpr uint32_t kResyncQuietMs = TSerialLink::kResyncQuietMs;
    static constexpr uint32_t kResyncMaxMs = TSerialLink::kResyncMaxMs;
    static constexpr uint32_t kLateReplyWindowMs = TSerialLink::kLateReplyWindowMs;

    // Creates the pieces with their components and runs FormCreate.
    TKForm();
    // The link closes an open port without dispatching the caller's messages.
    ~TKForm();
    TKForm(const TKForm&) = delete;
    TKForm& operator=(const TKForm&) = delete;

private:
    // Tests set up what a search or a probe would have left through
    // tests/engine/support/EngineAccess.h.
    friend struct TKFormTestAccess;

    // The pieces, built in this order: the protocol speaks over the link and
    // asks the store for project paths.
    TSerialLink link_;
    TProjectStore store_;
    TMuxProtocol protocol_;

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
    const TSerialLink& Link() const { return link_; }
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
    void SendSequence(std::initializer_list<uint8_t> Bytes) { link_.SendSequence(Bytes); }
    void SendCommand(std::string_view Command) { link_.SendCommand(Command); }
    void SendWord(uint16_t Value) { link_.SendWord(Value); }
    void SendLong(uint32_t Value) { link_.SendLong(Value); }
    void SelectChannel(int32_t Channel) { link_.SelectChannel(Channel); }

    // ---- device protocol (TMuxProtocol) ------------------------------------
    TMuxProtocol& Protocol() { return protocol_; }
    const TMuxProtocol& Protocol() const { return protocol_; }
    void FindMultiplexer(int32_t& Port, TResultCode& Code, std::string& Msg) {
        protocol_.FindMultiplexer(Port, Code, Msg);
    }
    void ProbeComPort(const std::string& Name) { protocol_.ProbeComPort(Name); }
    void ProbeProgrammer(int32_t Channel, TResultCode& Code, std::string& Msg) {
        protocol_.ProbeProgrammer(Channel, Code, Msg);
    }
    void ReadProjectName(int32_t Channel, int32_t& ProjValue, TResultCode& Code, std::string& Msg) {
        protocol_.ReadProjectName(Channel, ProjValue, Code, Msg);
    }
    void ReadAccuState(int32_t Channel, int32_t& AccuPercent, TResultCode& Code, std::string& Msg) {
        protocol_.ReadAccuState(Channel, AccuPercent, Code, Msg);
    }
    void ReadTargetVoltage(int32_t Channel, int32_t& Voltage, TResultCode& Code, std::string& Msg) {
        protocol_.ReadTargetVoltage(Channel, Voltage, Code, Msg);
    }
    void StartProgramming(int32_t Channel, TResultCode& Code, std::string& Msg) {
        protocol_.StartProgramming(Channel, Code, Msg);
    }
    void QueryDevice(int32_t Channel, TResultCode& Code, std::string& Msg) {
        protocol_.QueryDevice(Channel, Code, Msg);
    }
    void GetChannelStatus(int32_t Channel, TResultCode& Code, std::string& Msg) {
        protocol_.GetChannelStatus(Channel, Code, Msg);
    }
    void PollStatus() { protocol_.PollStatus(); }
    void SplitStatus() { protocol_.SplitStatus(); }

    // ---- project store (TProjectStore) --------------------------------------
    TProjectStore& Projects() { return store_; }
    const TProjectStore& Projects() const { return store_; }
    int FindProject(const std::string& Name) const { return store_.Find(Name); }
    void GetField(const std::string& Rec, int32_t N, std::string& F) { TProjectStore::GetField(Rec, N, F); }
    void AddProject(const std::string& Path, TResultCode& Code, std::string& Msg) { store_.Add(Path, Code, Msg); }
    void DeleteProject(const std::string& Name, TResultCode& Code, std::string& Msg) { store_.Delete(Name, Code, Msg); }
    bool SaveStore() { return store_.Save(); }
    void RefreshStore() { store_.Refresh(); }
    std::string StoreText() const { return store_.Text(); }

    // ---- project file and downloads ---------------------------------------
    void LoadProject(const std::string& Name, TProjectHeader& Header, TResultCode& Code, std::string& Msg) {
        protocol_.LoadProject(Name, Header, Code, Msg);
    }
    void DownloadProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
        protocol_.DownloadProject(Name, Channel, Code, Msg);
    }
    void SendProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
        protocol_.SendProject(Name, Channel, Code, Msg);
    }
    // Kind 1 = Flash, any other value = EEPROM.
    void DownloadBlock(int32_t Kind, const uint8_t* Data, int32_t Size, uint32_t Address, int32_t Channel,
                       TResultCode& Code, std::string& Msg) {
        protocol_.DownloadBlock(Kind, Data, Size, Address, Channel, Code, Msg);
    }
};

// The one engine of the loaded library.
extern TKForm* KForm;

namespace chanlink_detail {
// Module start-up and the engine's creation, as loading the library runs them;
// tests that link the engine statically call them themselves.
void LibraryStartup();
void LibraryShutdown();
}  // namespace chanlink_detail
