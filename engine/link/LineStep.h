// The link's step with the device, apart from the port: fed the bytes that
// the link reads and the tick at which it read them, it tells which bytes
// are a reply's, which are status (handed back with their markers, for the
// status text), which are dropped, and whether a reply may be taken. It has
// no port, no clock and no message loop of its own.
//
// Replies are told from status by their place on the line alone, so the step
// keeps count:
// - A reply that times out still owes what it did not deliver. Until its
//   window ends, that many bytes are dropped as they come, whatever they
//   hold, but for marked status of other channels (ESC, a digit that names
//   another channel, and the byte behind it). Once the window ends without
//   them, the reply counts as missing, and the line unsettled, until bytes
//   of it are seen, or until ForgetMs after its time-out.
// - From a time-out (or a surplus) until the line has been seen quiet after a
//   whole reply, the line is unsettled. Unmarked bytes of the status stream
//   are then held as a run until a marker or kQuiet ms of quiet close it: a
//   run with a byte outside the status alphabet, or one as long as the
//   missing reply owes, is a late or doubled reply and is dropped whole;
//   any other run is status. An ESC counts as a marker only before '0' to
//   '9', and not before the digit of the channel whose reply is missing.
// - Bytes beyond a whole reply that are no status (read at the end of its
//   wait, or in the quiet watch while unsettled) are a surplus: that reply is
//   refused, and the next command waits for quiet first. So is the reply of a
//   command before which such bytes were seen.
// On a settled line the stream is the status stream as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TLineStep {
public:
    // QuietMs: quiet that closes a run and settles the line; WindowMs: how
    // long a timed-out reply's bytes are counted out; ForgetMs: how long
    // after its time-out a missing reply is still looked for.
    TLineStep(uint32_t QuietMs, uint32_t WindowMs, uint32_t ForgetMs);

    // A new opening or a lost port: nothing owed, nothing held.
    void Reset();

    // ---- the stream: bytes that arrive while no reply is awaited -----------
    // Status bytes (markers included) are appended to Status.
    void Stream(const uint8_t* Bytes, size_t Count, uint32_t Now, std::string& Status);
    // Time passed: ends a window that is due, closes a run that fell quiet.
    void Advance(uint32_t Now, std::string& Status);

    // ---- a reply -------------------------------------------------------------
    // A command of Channel (-1: none) now awaits Bytes reply bytes.
    void BeginReply(int Bytes, int32_t Channel);
    void ReplyByte();  // one of them came
    void ReplyTimedOut(uint32_t Now);
    // The reply came whole at Now. True when the line must be watched for
    // QuietMs, what comes fed through Behind, before TakeReply.
    bool ReplyCame(uint32_t Now);
    // Bytes that came behind a whole reply: AtOnce, found waiting at its end
    // (then, on a settled line, any unmarked byte is the reply's surplus), or
    // in the watch after it.
    void Behind(const uint8_t* Bytes, size_t Count, uint32_t Now, bool AtOnce, std::string& Status);
    // The verdict: true when the reply may be taken as its command's.
    bool TakeReply(uint32_t Now, std::string& Status);

    // ---- before a command ----------------------------------------------------
    // True while a command must not go yet: owed bytes within their window, a
    // held run or stray bytes not yet followed by quiet.
    bool MustWait(uint32_t Now) const;
    // False when MustWait is false whatever the tick: the happy path's check.
    bool MayWait() const { return lateOwed_ > 0 || !run_.empty() || strayPending_; }
    // The tick by which MustWait may change without a byte arriving.
    uint32_t WakeAt(uint32_t Now) const;

    bool Unsettled() const { return unsettled_; }

private:
    void Take(uint8_t B, uint32_t Now, std::string& Status);
    void TakeSettled(uint8_t B, std::string& Status);
    void TakeOwed(uint8_t B, uint32_t Now, std::string& Status);
    void TakeUnsettled(uint8_t B, uint32_t Now, std::string& Status);
    void AddToRun(uint8_t B, uint32_t Now, std::string& Status);
    void Stray(uint32_t Now);
    void CloseRun(std::string& Status);
    void EndWindow(uint32_t Now, std::string& Status);
    void Settle(std::string& Status);
    bool InWindow(uint32_t Now) const;
    // ESC then B is a channel marker here.
    bool IsMarker(uint8_t B) const;

    uint32_t quietMs_;
    uint32_t windowMs_;
    uint32_t forgetMs_;

    // The reply now awaited.
    int owed_ = 0;
    int32_t replyChannel_ = -1;
    bool refuseThis_ = false;
    unsigned straysAtReply_ = 0;  // stray count when the reply came whole
    uint32_t replyEndAt_ = 0;

    // A timed-out reply.
    int lateOwed_ = 0;  // still to be counted out within the window
    size_t lateLength_ = 0;  // what it owed at its time-out
    int32_t lateChannel_ = -1;
    uint32_t lateDeadline_ = 0;
    std::vector<uint8_t> lateTaken_;  // counted for it so far
    uint32_t lateAt_ = 0;  // its time-out
    bool missing_ = false;  // its window ended without it, and none of it has been seen since

    bool unsettled_ = false;
    unsigned strays_ = 0;  // bytes taken for a reply's since the step began
    unsigned straysSeen_ = 0;  // what the last verdict had seen

    // Where the stream left off.
    bool afterEsc_ = false;  // the last byte was ESC
    bool escHeld_ = false;  // ... and it is held, not yet handed on
    bool markerByteNext_ = false;  // the next byte is a marker's status byte

    std::vector<uint8_t> run_;  // unmarked bytes held while unsettled
    bool runReplyLike_ = false;
    uint32_t lastByteAt_ = 0;  // the last stream byte, or a reply's end
    uint32_t strayAt_ = 0;  // the last stray byte
    bool strayPending_ = false;  // stray bytes not yet followed by quiet
};
