// The serial link to the multiplexer: the port component, the byte
// primitives and the wire helpers over them, and the link's step with the
// device. Every wait dispatches the caller's main context and is bounded, so a
// silent peer or a failed port ends the operation instead of holding the
// caller. The link's failure and step state is its own; the protocol reads it
// through the methods below.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chanlink.h"

class TComPortT;

class TSerialLink {
public:
    static constexpr uint32_t kReplyTimeoutMs = CHANLINK_REPLY_TIMEOUT_MS;
    static constexpr uint32_t kLongReplyTimeoutMs = CHANLINK_LONG_REPLY_TIMEOUT_MS;
    static constexpr uint32_t kWriteTimeoutMs = CHANLINK_WRITE_TIMEOUT_MS;
    static constexpr int kMaxPollBytes = CHANLINK_MAX_POLL_BYTES;
    static constexpr uint32_t kResyncQuietMs = CHANLINK_RESYNC_QUIET_MS;
    static constexpr uint32_t kResyncMaxMs = CHANLINK_RESYNC_MAX_MS;
    static constexpr uint32_t kLateReplyWindowMs = CHANLINK_LATE_REPLY_WINDOW_MS;

    // Owner is the port component's owner.
    explicit TSerialLink(void* Owner);
    // Closes an open port without dispatching the caller's messages.
    ~TSerialLink();
    TSerialLink(const TSerialLink&) = delete;
    TSerialLink& operator=(const TSerialLink&) = delete;

    // Status bytes (what arrives while no reply is awaited and is neither a
    // late reply's nor stray) are appended to StatusText (dropped while it is
    // null); OnPortGone runs when the port hung up, before it closes.
    void SetListener(std::string* StatusText, std::function<void()> OnPortGone);

    // ---- one operation ---------------------------------------------------
    // The link failure of the last operation is forgotten.
    void BeginOperation();
    // A reply did not come or a write could not complete in this operation.
    bool Failed() const { return linkFailed_; }
    // The failure was the port, not a silent peer.
    bool PortFailed() const { return writeFailed_; }

    // ---- the port --------------------------------------------------------
    // Closes an open port, renames it, opens it; true when it opened.
    bool OpenPort(const std::string& Name);
    void ClosePort();  // dispatches while the port's event thread stops
    // True while ClosePort runs (a caller's timer may run under it).
    bool Closing() const { return portClosing_ > 0; }
    bool PortOpen();
    std::string PortName() const;
    void SetControlLines(bool State);  // DTR, then RTS
    void SetRtsLine(bool State);
    // The port hung up: the running operation fails as the port's, OnPortGone
    // runs, and the port is closed.
    void PortGone();

    // ---- dispatching -----------------------------------------------------
    // One dispatch step: runs what is pending on the caller's main context.
    void ProcessMessages();
    // Dispatches, blocking between events, until more than Ms ms passed.
    void Wait(uint16_t Ms);

    // ---- bytes -------------------------------------------------------------
    // Writes one byte; retries, dispatching, while it fails, for at most
    // kWriteTimeoutMs. False (and Failed) when it could not be written.
    bool SendByte(uint8_t B);
    // Waits, dispatching, for the next received byte, at most TimeoutMs.
    // False (B = 0, Failed) when none came in time.
    bool ReceiveByte(uint8_t& B, uint32_t TimeoutMs = kReplyTimeoutMs);
    // Bytes waiting at the port (no dispatching); 0 when the port is closed.
    int32_t InQueCount();
    // One read attempt of what has arrived, no dispatching.
    bool ReadPending(uint8_t& B);
    // The reply now awaited is Bytes long.
    void AwaitReply(int Bytes);
    // A reply wait is running (a poll nested in it leaves the port alone).
    bool ReplyAwaited() const { return replyAwaited_; }

    // ---- wire layer over SendByte ------------------------------------------
    // The bytes of a multiplexer sequence, a programmer command (wire::cmd),
    // numbers low byte first, and ESC d selecting a channel.
    void SendSequence(std::initializer_list<uint8_t> Bytes);
    void SendCommand(std::string_view Command);
    void SendWord(uint16_t Value);
    void SendLong(uint32_t Value);
    void SelectChannel(int32_t Channel);

    // ---- the link's step ---------------------------------------------------
    // Brings the link back in step before a command: waits for the owed
    // bytes of a timed-out reply (until its window ends) or, after stray
    // bytes, until the line is quiet. False when the line did not fall quiet
    // within kResyncMaxMs or the port failed.
    bool Resync();
    // Before a command: what waits at the port arrived while no reply was
    // awaited, and is taken as the status stream in one read. False when the
    // port went under it.
    bool TakeWaitingBytes();
    bool OutOfStep() const { return outOfStep_; }

private:
    // A new opening or a lost port: nothing late or stray is expected.
    void ResetStep();
    // Bytes that arrived while no reply was awaited: the owed bytes of a late
    // reply are dropped, status bytes go to the status text, stray bytes put
    // the link out of step.
    void TakeStreamBytes(const uint8_t* Bytes, int Count);
    // Ends the late reply's window and the stray bytes' quiet time when due.
    void SettleStep();
    void EndLateWindow(uint32_t Now);

    std::unique_ptr<TComPortT> ComPort;
    std::string* statusText_ = nullptr;
    std::function<void()> onPortGone_;

    // Sticky link failure of the running operation: once a reply did not come
    // or a write could not complete, SendByte and ReceiveByte fail at once
    // (ReceiveByte giving 0), so an operation ends within one bound.
    // BeginOperation clears it.
    bool linkFailed_ = false;
    bool writeFailed_ = false;  // the failure was the port, not a silent peer
    int portClosing_ = 0;  // depth of ClosePort

    // The link's step with the device. Reply bytes are told from status bytes
    // by their place on the line alone, so the link keeps count:
    // - replyOwed_: bytes the reply now awaited still owes (each query states
    //   its reply's length; a wait that was not stated owes its one byte).
    //   While a reply is awaited the status poll leaves the port alone.
    // - A reply time-out puts the link out of step with lateOwed_ := what the
    //   reply still owed. Until lateDeadline_ (kLateReplyWindowMs after the
    //   time-out) the next lateOwed_ bytes to arrive are dropped whatever their
    //   values, by the poll or by the next command, which waits for them
    //   (SendByte, Resync). What follows them is status again. After the
    //   window the reply counts as lost, and what was held back for it
    //   (lateTaken_, fewer bytes than it owed) goes to the status stream.
    // - Bytes that arrive while no reply is awaited are the status stream,
    //   where other bytes are ignored. Only while a reply is still missing
    //   after its window (lateUnresolved_), a byte that is neither a marker,
    //   nor the byte right behind one, nor a status byte is taken for that
    //   reply (or the rest of one the last command took in its place): the
    //   link is out of step again, plain bytes are dropped until the next
    //   marker (droppingStray_), and the next command first waits until the
    //   line has been quiet for kResyncQuietMs (at most kResyncMaxMs).
    // - streamState_: where the last byte of the status stream left off.
    bool replyAwaited_ = false;
    int replyOwed_ = 0;
    bool outOfStep_ = false;
    int lateOwed_ = 0;
    std::vector<uint8_t> lateTaken_;
    uint32_t lateDeadline_ = 0;
    bool lateUnresolved_ = false;
    bool droppingStray_ = false;
    uint32_t lastLateByteTick_ = 0;  // last byte dropped as stray, or the time-out
    enum class TStreamState { ssPlain, ssAfterEsc, ssAfterMarker } streamState_ = TStreamState::ssPlain;
};
