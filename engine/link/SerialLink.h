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
#include <span>
#include <string>
#include <string_view>

#include "Wire.h"
#include "chanlink.h"
#include "LineStep.h"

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
    static constexpr uint32_t kMissingReplyMs = CHANLINK_MISSING_REPLY_MS;

    TSerialLink();
    // Closes an open port without dispatching the caller's messages.
    ~TSerialLink();
    TSerialLink(const TSerialLink&) = delete;
    TSerialLink& operator=(const TSerialLink&) = delete;

    // OnPortGone runs when the port hung up, before it closes.
    void SetListener(std::function<void()> OnPortGone);
    // The status stream's bytes (markers included) read since the last call:
    // what arrived while no reply was awaited and is neither a reply's nor
    // stray.
    std::string TakeStatus();

    // ---- one operation ---------------------------------------------------
    // The link failure of the last operation is forgotten.
    void BeginOperation();
    // A reply did not come or a write could not complete in this operation.
    bool Failed() const { return linkFailed_; }
    // The failure was the port, not a silent peer.
    bool PortFailed() const { return writeFailed_; }
    // The operation's exchanges so far, as one outcome.
    wire::TExchange Outcome() const {
        return !linkFailed_ ? wire::TExchange::exOk
                            : (writeFailed_ ? wire::TExchange::exPortFailed : wire::TExchange::exMissing);
    }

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
    // Waits, dispatching, for one reply byte, at most TimeoutMs. False (B = 0,
    // Failed) when none came, or when it cannot be told from a late or
    // doubled reply.
    bool ReceiveByte(uint8_t& B, uint32_t TimeoutMs = kReplyTimeoutMs) { return Receive(&B, 1, TimeoutMs, true); }
    // One command's exchange: its bytes, then Args, then its whole reply
    // (Command.ReplyBytes bytes) into Reply, waiting at most TimeoutMs for
    // each byte; a reply that is not judged is read and dropped (Reply may
    // then be null). A reply that cannot be told from a late or doubled one
    // (the link's step, TLineStep) counts as missing.
    wire::TExchange Transact(const wire::TCommand& Command, std::span<const uint8_t> Args = {},
                             uint8_t* Reply = nullptr, uint32_t TimeoutMs = kReplyTimeoutMs);
    // Bytes waiting at the port (no dispatching); 0 when the port is closed.
    int32_t InQueCount();
    // One read attempt of what has arrived, no dispatching.
    bool ReadPending(uint8_t& B);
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
    // ESC '!' d: the bytes that follow go to the channel's programmer raw.
    void SelectForDownload(int32_t Channel);

    // ---- the link's step ---------------------------------------------------
    // Brings the link in step before a command: waits for the owed bytes of
    // a timed-out reply (until its window ends), and until held or stray
    // bytes have been followed by quiet. False when that took longer than
    // kResyncMaxMs or the port failed.
    bool Resync();
    // What waits at the port arrived while no reply was awaited: it goes
    // through the step, in one read. False when the port went under it.
    bool TakeWaitingBytes();

private:
    // A new opening or a lost port: nothing late or stray is expected.
    void ResetStep();
    // Waits for one byte; false when none came within TimeoutMs (or the port went).
    bool ReceiveRaw(uint8_t& B, uint32_t TimeoutMs, bool& timedOut);
    // Receives Count bytes into Reply and, when Judged, gives the step's
    // verdict on them.
    bool Receive(uint8_t* Reply, int Count, uint32_t TimeoutMs, bool Judged);
    // Bytes behind a whole reply: what waits at its end, and while the line
    // is unsettled what comes in the next kResyncQuietMs.
    void ReadBehindReply();

    std::unique_ptr<TComPortT> ComPort;
    std::function<void()> onPortGone_;
    std::string status_;  // status stream bytes not yet taken

    // Sticky link failure of the running operation: once a reply did not come
    // or a write could not complete, SendByte and ReceiveByte fail at once
    // (ReceiveByte giving 0), so an operation ends within one bound.
    // BeginOperation clears it.
    bool linkFailed_ = false;
    bool writeFailed_ = false;  // the failure was the port, not a silent peer
    int portClosing_ = 0;  // depth of ClosePort

    bool replyAwaited_ = false;
    int32_t channel_ = -1;  // the channel the last selection named
    TLineStep step_;
};
