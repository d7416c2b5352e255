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
#include "chanlink.h"

class TComPortT;
class TZyComp;

struct TChannelStatus {
    std::string Text;
    TResultCode Code = 0;
};

class TKForm {
public:
    // Signature word of every container file the engine reads or writes ("CL").
    static constexpr uint16_t kContainerPassWord = 0x4C43;
    static constexpr uint32_t kReplyTimeoutMs = CHANLINK_REPLY_TIMEOUT_MS;
    static constexpr uint32_t kLongReplyTimeoutMs = CHANLINK_LONG_REPLY_TIMEOUT_MS;
    static constexpr uint32_t kWriteTimeoutMs = CHANLINK_WRITE_TIMEOUT_MS;
    static constexpr int kMaxDrainBytes = CHANLINK_MAX_DRAIN_BYTES;
    static constexpr int kMaxPollBytes = CHANLINK_MAX_POLL_BYTES;
    static constexpr int kMuxDrainReads = 1000;
    static constexpr uint32_t kResyncQuietMs = CHANLINK_RESYNC_QUIET_MS;
    static constexpr uint32_t kResyncMaxMs = CHANLINK_RESYNC_MAX_MS;
    static constexpr uint32_t kLateReplyWindowMs = CHANLINK_LATE_REPLY_WINDOW_MS;
    // Room of the container's buffers; the store text must fit.
    static constexpr size_t kMaxStoreText = 524288;
    static constexpr const char* kStoreSaveFailedText = "project store could not be saved";
    // Another program held the store's lock for longer than the wait below.
    static constexpr const char* kStoreBusyText = "project store is in use";
    static constexpr int kStoreLockTimeoutMs = 2000;

    // Creates the components with the form's settings and runs FormCreate.
    TKForm();
    // Closes an open port without dispatching the caller's messages.
    ~TKForm();
    TKForm(const TKForm&) = delete;
    TKForm& operator=(const TKForm&) = delete;

private:
    // The engine's state is its own: an operation starts with
    // BeginOperation, and tests look at it (and set it up) through
    // tests/engine/EngineAccess.h.
    friend struct TKFormTestAccess;

    // Components, created with the form.
    std::unique_ptr<TZyComp> cmpFiles;
    std::unique_ptr<TComPortT> ComPort;

    std::string StorePath;
    int32_t FlashLen = 0;
    int32_t EepromLen = 0;
    std::vector<uint8_t> FlashBuf;  // empty: no Flash image
    std::vector<uint8_t> EepromBuf;  // empty: no EEPROM image
    int32_t StatusChannel = 0;
    std::string RxText;
    bool MuxPresent = false;
    int32_t ProgVersion = 0;
    std::array<TChannelStatus, CHANLINK_CHANNELS> ChannelStatus{};
    std::vector<std::string> Store;  // name line, record line, name line, ...
    bool Downloading = false;

    // Sticky link failure of the running operation: once a reply did not come
    // or a write could not complete, SendByte and ReceiveByte fail at once
    // (ReceiveByte giving 0), so an operation ends within one bound.
    // BeginOperation clears it.
    bool LinkFailed = false;
    bool WriteFailed = false;  // the failure was the port, not a silent peer

    // The link's step with the device. Reply bytes are told from status bytes
    // by their place on the line alone, so the link keeps count:
    // - ReplyOwed: bytes the reply now awaited still owes (each query states
    //   its reply's length; a wait that was not stated owes its one byte).
    //   While a reply is awaited the status poll leaves the port alone.
    // - A reply time-out puts the link out of step with LateOwed := what the
    //   reply still owed. Until LateDeadline (kLateReplyWindowMs after the
    //   time-out) the next LateOwed bytes to arrive are dropped whatever their
    //   values, by the poll or by the next command, which waits for them
    //   (SendByte, Resync). What follows them is status again. After the
    //   window the reply counts as lost.
    // - Bytes that arrive while no reply is awaited are the status stream
    //   (StatusChannel: the last marker's channel, never reset by a time-out),
    //   where other bytes are ignored. Only while a reply is still missing
    //   after its window (LateUnresolved), a byte that is neither a marker,
    //   nor the byte right behind one, nor a status byte is taken for that
    //   reply (or the rest of one the last command took in its place): the
    //   link is out of step again, plain bytes are dropped until the next
    //   marker (DroppingStray), and the next command first waits until the line
    //   has been quiet for kResyncQuietMs (at most kResyncMaxMs).
    // - StreamState: where the last byte of the status stream left off.
    bool ReplyAwaited = false;
    int ReplyOwed = 0;
    bool OutOfStep = false;
    int LateOwed = 0;
    uint32_t LateDeadline = 0;
    bool LateUnresolved = false;
    bool DroppingStray = false;
    uint32_t LastLateByteTick = 0;  // last byte dropped as stray, or the time-out
    enum class TStreamState { ssPlain, ssAfterEsc, ssAfterMarker } StreamState = TStreamState::ssPlain;

    // Searches started so far; a search that finds the count changed after a
    // dispatch step was overtaken by a search nested in it, and gives way.
    uint32_t Searches = 0;
    int SearchDepth = 0;
    int PortClosing = 0;  // depth of ClosePort: a search nested there is refused as busy
    // Outcome of the last search that ran to its end.
    int32_t LastSearchPort = 0;
    TResultCode LastSearchCode = rcNoMultiplexer;
    std::string LastSearchMsg;
    // Set while the store file on disk could not be loaded.
    bool StoreNeedsKeeping = false;

public:
    // ---- start-up ------------------------------------------------------
    void FormCreate();

    // ---- one operation ---------------------------------------------------
    // Starts an engine step: the link failure of the last one is forgotten.
    void BeginOperation();
    // Name of project number Index in store order; false when there is none.
    bool ProjectAt(int32_t Index, std::string& Name) const;

    // ---- serial link primitives -----------------------------------------
    // Closes an open port, renames it, opens it; true when it opened.
    bool OpenPort(const std::string& Name);
    void ClosePort();  // dispatches while the port's event thread stops
    void SetControlLines(bool State);  // DTR, then RTS
    void SetRtsLine(bool State);
    // One dispatch step: runs what is pending on the caller's main context.
    void ProcessMessages();
    // Dispatches, blocking between events, until more than Ms ms passed.
    void Wait(uint16_t Ms);
    // Writes one byte; retries, dispatching, while it fails, for at most
    // kWriteTimeoutMs. False (and LinkFailed) when it could not be written.
    bool SendByte(uint8_t B);
    // Waits, dispatching, for the next received byte, at most TimeoutMs.
    // False (B = 0, LinkFailed set) when none came in time.
    bool ReceiveByte(uint8_t& B, uint32_t TimeoutMs = kReplyTimeoutMs);
    // Bytes waiting at the port (no dispatching); 0 when the port is closed.
    int32_t InQueCount();
    // One read attempt of what has arrived, no dispatching.
    bool ReadPending(uint8_t& B);
    bool PortOpen();
    // The port hung up: the running operation ends with "serial port failed",
    // the port is closed, and every channel reports it until the next search.
    void PortGone();
    // Brings the link back in step before a command: waits for the owed
    // bytes of a timed-out reply (until its window ends) or, after stray
    // bytes, until the line is quiet. False when the line did not fall quiet
    // within kResyncMaxMs or the port failed.
    bool Resync();
    // Bytes that arrived while no reply was awaited: the owed bytes of a late
    // reply are dropped, status bytes go to RxText, stray bytes put the link
    // out of step.
    void TakeStreamBytes(const uint8_t* Bytes, int Count);
    // Ends the late reply's window and the stray bytes' quiet time when due.
    void SettleStep();
    void EndLateWindow(uint32_t Now);
    // A new opening or a lost port: nothing late or stray is expected.
    void ResetStep();
    // Before a command: what waits at the port arrived while no reply was
    // awaited; it is taken as above, and the link brought in step.
    void TakeWaitingBytes();
    // The reply now awaited is Bytes long.
    void AwaitReply(int Bytes);

    // ---- wire layer over SendByte (Wire.cpp) ------------------------------
    // The bytes of a multiplexer sequence, a programmer command (wire::cmd),
    // numbers low byte first, and ESC d selecting a channel.
    void SendSequence(std::initializer_list<uint8_t> Bytes);
    void SendCommand(std::string_view Command);
    void SendWord(uint16_t Value);
    void SendLong(uint32_t Value);
    void SelectChannel(int32_t Channel);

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

    // ---- project store ---------------------------------------------------
    // Index of the project's name line (case ignored), -1 when none.
    int FindProject(const std::string& Name) const;
    void GetField(const std::string& Rec, int32_t N, std::string& F);
    void AddProject(const std::string& Path, TResultCode& Code, std::string& Msg);
    void DeleteProject(const std::string& Name, TResultCode& Code, std::string& Msg);
    // Writes the store file through a new file beside it that replaces it
    // whole (platform/fileio); a store file that could not be loaded is first
    // kept beside it. False when it could not be written: the store file is
    // then as it was, and the caller undoes its change.
    bool SaveStore();
    // What the store file held when it was read last.
    enum class StoreFileState { Loaded, Missing, Unloadable, NotAFile };
    // Reads the store file's lines; Lines is filled only when Loaded.
    StoreFileState ReadStoreFile(std::vector<std::string>& Lines);
    // Makes Store what the file holds now (a change applies to that): a
    // missing file is an empty store; a file that cannot be loaded leaves
    // Store as it is and is kept aside by the next save.
    void RefreshStore();
    // The store's lines as one text, each line followed by CR LF.
    std::string StoreText() const;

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
// The store file's path: $XDG_DATA_HOME/chanlink/projects.store.
std::string DefaultStorePath();
// The text of a project name from a path or a name: after the last '/',
// without the last extension.
std::string ProjectNameOf(const std::string& Path);
}  // namespace chanlink_detail
