// The link's step: which bytes on the line are a reply's, which are status,
// which are dropped. Ticks are unsigned milliseconds that wrap.
#include "LineStep.h"

#include "Wire.h"

namespace {
// True while the tick has not reached Deadline (unsigned: right across the wrap).
bool Before(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) < 0; }

// No reply is longer; a held run this long is a stream, not a reply, and is
// judged at once, so that a flood never grows it.
constexpr size_t kMaxRun = 64;
// A run at least this long and as long as the missing reply is taken for it
// even where all its bytes look like status; a shorter one cannot be told
// from a burst of status ('C' 00) and counts as status.
constexpr size_t kLengthTells = 3;
}  // namespace

TLineStep::TLineStep(uint32_t QuietMs, uint32_t WindowMs, uint32_t ForgetMs)
    : quietMs_(QuietMs), windowMs_(WindowMs), forgetMs_(ForgetMs) {}

void TLineStep::Reset() { *this = TLineStep(quietMs_, windowMs_, forgetMs_); }

bool TLineStep::InWindow(uint32_t Now) const { return lateOwed_ > 0 && Before(Now, lateDeadline_); }

bool TLineStep::IsMarker(uint8_t B) const {
    if (!wire::IsMarkerDigit(B)) return false;
    // The digit of the channel whose reply is owed is that reply's own byte.
    const int32_t owing = lateOwed_ > 0 || missing_ ? lateChannel_ : -1;
    return owing < 0 || wire::ChannelOf(B) != owing;
}

// ---- the stream --------------------------------------------------------------

void TLineStep::Stream(const uint8_t* Bytes, size_t Count, uint32_t Now, std::string& Status) {
    Advance(Now, Status);  // a run that fell quiet ended before these bytes
    if (Count == 0) return;
    for (size_t i = 0; i < Count; ++i) Take(Bytes[i], Now, Status);
    lastByteAt_ = Now;
}

void TLineStep::Advance(uint32_t Now, std::string& Status) {
    EndWindow(Now, Status);
    if (!run_.empty() && !Before(Now, lastByteAt_ + quietMs_)) CloseRun(Status);
    if (strayPending_ && !Before(Now, strayAt_ + quietMs_)) strayPending_ = false;
    if (missing_ && !Before(Now, lateAt_ + forgetMs_)) missing_ = false;  // no reply is that late
}

void TLineStep::Take(uint8_t B, uint32_t Now, std::string& Status) {
    if (InWindow(Now))
        TakeOwed(B, Now, Status);
    else if (unsettled_)
        TakeUnsettled(B, Now, Status);
    else
        TakeSettled(B, Status);
}

void TLineStep::TakeSettled(uint8_t B, std::string& Status) {
    // As it comes; the split by markers is the protocol's.
    Status.push_back(static_cast<char>(B));
    if (afterEsc_) {
        afterEsc_ = false;
        markerByteNext_ = true;
    } else {
        markerByteNext_ = false;
        afterEsc_ = B == wire::ESC;
    }
    escHeld_ = false;
}

void TLineStep::TakeOwed(uint8_t B, uint32_t Now, std::string& Status) {
    if (afterEsc_) {
        afterEsc_ = false;
        if (!escHeld_) {  // an ESC handed on before the time-out: the protocol reads B as its channel
            Status.push_back(static_cast<char>(B));
            markerByteNext_ = true;
            return;
        }
        escHeld_ = false;
        if (IsMarker(B)) {  // another channel's status inside the late reply's time
            Status.push_back(static_cast<char>(wire::ESC));
            Status.push_back(static_cast<char>(B));
            markerByteNext_ = true;
            return;
        }
        lateTaken_.push_back(wire::ESC);  // the reply's own byte, and so may B be
        if (--lateOwed_ == 0) {
            lateTaken_.clear();
            Take(B, Now, Status);  // beyond the reply
            return;
        }
    } else if (markerByteNext_) {
        markerByteNext_ = false;
        Status.push_back(static_cast<char>(B));
        return;
    }
    if (B == wire::ESC) {
        afterEsc_ = true;
        escHeld_ = true;
        return;
    }
    lateTaken_.push_back(B);
    if (--lateOwed_ == 0) lateTaken_.clear();  // it came whole, and is gone
}

void TLineStep::TakeUnsettled(uint8_t B, uint32_t Now, std::string& Status) {
    if (afterEsc_) {
        afterEsc_ = false;
        if (!escHeld_) {
            Status.push_back(static_cast<char>(B));
            markerByteNext_ = true;
            return;
        }
        escHeld_ = false;
        if (IsMarker(B)) {
            // A marker ends the run before it; what it announces is status,
            // and the stream is in step again.
            CloseRun(Status);
            Status.push_back(static_cast<char>(wire::ESC));
            Status.push_back(static_cast<char>(B));
            markerByteNext_ = true;
            strayPending_ = false;
            return;
        }
        AddToRun(wire::ESC, Now, Status);
        if (B == wire::ESC) {  // the second may still open a marker
            afterEsc_ = true;
            escHeld_ = true;
            return;
        }
        AddToRun(B, Now, Status);
        return;
    }
    if (markerByteNext_) {
        markerByteNext_ = false;
        Status.push_back(static_cast<char>(B));
        if (B == wire::ESC) afterEsc_ = true;  // handed on: the protocol's next marker
        return;
    }
    if (B == wire::ESC) {
        afterEsc_ = true;
        escHeld_ = true;
        return;
    }
    AddToRun(B, Now, Status);
}

void TLineStep::Stray(uint32_t Now) {
    ++strays_;
    strayAt_ = Now;
    strayPending_ = true;
}

void TLineStep::AddToRun(uint8_t B, uint32_t Now, std::string& Status) {
    run_.push_back(B);
    if (B == wire::ESC || !wire::IsStatusStreamByte(B)) {
        if (!runReplyLike_) Stray(Now);
        runReplyLike_ = true;
        strayAt_ = Now;
    }
    if (run_.size() >= kMaxRun) CloseRun(Status);
}

void TLineStep::CloseRun(std::string& Status) {
    if (run_.empty()) return;
    const bool missingLength = missing_ && run_.size() >= kLengthTells && run_.size() == lateLength_;
    if (runReplyLike_ || missingLength) {
        // A late or doubled reply: dropped whole. A missing reply was seen.
        if (missingLength) Stray(lastByteAt_);
        missing_ = false;
    } else {
        Status.append(run_.begin(), run_.end());
    }
    run_.clear();
    runReplyLike_ = false;
}

void TLineStep::EndWindow(uint32_t Now, std::string& Status) {
    if (lateOwed_ == 0 || Before(Now, lateDeadline_)) return;
    lateOwed_ = 0;
    // What was counted for it did not make up the reply: a silent programmer
    // leaves the line to the other channels' status, judged as a run.
    std::vector<uint8_t> held;
    held.swap(lateTaken_);
    const bool esc = afterEsc_ && escHeld_;
    if (esc) afterEsc_ = escHeld_ = false;
    for (uint8_t b : held) Take(b, Now, Status);
    if (esc) Take(wire::ESC, Now, Status);
    // It may still come.
    missing_ = true;
}

// ---- a reply -----------------------------------------------------------------

void TLineStep::BeginReply(int Bytes, int32_t Channel) {
    owed_ = Bytes > 0 ? Bytes : 1;
    replyChannel_ = Channel;
    // Stray bytes that no verdict has seen yet may be the start of a reply
    // that this one's wait would take.
    refuseThis_ = strays_ != straysSeen_;
    straysSeen_ = strays_;
}

void TLineStep::ReplyByte() {
    if (owed_ > 0) --owed_;
}

void TLineStep::ReplyTimedOut(uint32_t Now) {
    // Its bytes may still come: what it still owes is counted out within the window.
    lateOwed_ = owed_ > 0 ? owed_ : 1;
    lateLength_ = static_cast<size_t>(lateOwed_);
    lateChannel_ = replyChannel_;
    lateAt_ = Now;
    lateDeadline_ = Now + windowMs_;
    lateTaken_.clear();
    missing_ = false;
    unsettled_ = true;
    refuseThis_ = false;
    owed_ = 0;
    straysSeen_ = strays_;
}

bool TLineStep::ReplyCame(uint32_t Now) {
    owed_ = 0;
    lastByteAt_ = Now;
    replyEndAt_ = Now;
    straysAtReply_ = strays_;
    return unsettled_;
}

void TLineStep::Behind(const uint8_t* Bytes, size_t Count, uint32_t Now, bool AtOnce, std::string& Status) {
    if (!unsettled_ && AtOnce) {
        // Bytes that came with the reply: unless they are marked status, the
        // reply came twice or is not this command's.
        bool esc = afterEsc_, markerByte = markerByteNext_, surplus = false;
        for (size_t i = 0; i < Count && !surplus; ++i) {
            const uint8_t b = Bytes[i];
            if (esc) {
                esc = false;
                markerByte = wire::IsMarkerDigit(b);
                surplus = !markerByte;
            } else if (markerByte) {
                markerByte = false;
                esc = b == wire::ESC;
            } else if (b == wire::ESC) {
                esc = true;
            } else {
                surplus = true;
            }
        }
        if (surplus) {
            unsettled_ = true;
            runReplyLike_ = true;
            Stray(Now);
        }
    }
    Stream(Bytes, Count, Now, Status);
}

bool TLineStep::TakeReply(uint32_t Now, std::string& Status) {
    const bool surplus = strays_ != straysAtReply_;
    const bool taken = !refuseThis_ && !surplus;
    straysSeen_ = strays_;
    refuseThis_ = false;
    if (surplus) missing_ = false;  // what was missing may have been it
    // Status behind it does not break the quiet; a surplus does.
    if (unsettled_ && !surplus && !Before(Now, replyEndAt_ + quietMs_)) Settle(Status);
    return taken;
}

void TLineStep::Settle(std::string& Status) {
    // Seen quiet after a whole reply; a reply still missing keeps it unsettled.
    if (lateOwed_ > 0 || missing_) return;
    CloseRun(Status);
    if (afterEsc_ && escHeld_) Status.push_back(static_cast<char>(wire::ESC));
    escHeld_ = false;
    unsettled_ = false;
    strayPending_ = false;
}

// ---- before a command --------------------------------------------------------

bool TLineStep::MustWait(uint32_t Now) const {
    if (InWindow(Now)) return true;
    if (!run_.empty() && Before(Now, lastByteAt_ + quietMs_)) return true;
    return strayPending_ && Before(Now, strayAt_ + quietMs_);
}

uint32_t TLineStep::WakeAt(uint32_t Now) const {
    uint32_t at = Now + windowMs_;
    auto earlier = [&](uint32_t t) {
        if (Before(t, at)) at = t;
    };
    if (InWindow(Now)) earlier(lateDeadline_);
    if (!run_.empty()) earlier(lastByteAt_ + quietMs_);
    if (strayPending_) earlier(strayAt_ + quietMs_);
    return Before(at, Now) ? Now : at;
}
