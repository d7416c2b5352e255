#include "ComPorts.h"

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>

#include "comm/Comm.h"
#include "msgloop/MsgLoop.h"

namespace {

constexpr uint32_t kBaudValues[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                    19200, 38400, 56000, 57600, 115200, 128000, 256000};

// Dispatch order and masks of the events.
struct EventRow {
    TCommEventState state;
    uint32_t mask;
};
constexpr EventRow kEventRows[] = {
    {evBreak, EV_BREAK}, {evCTS, EV_CTS},       {evDSR, EV_DSR},       {evError, EV_ERR},       {evRing, EV_RING},
    {evRlsd, EV_RLSD},   {evRxChar, EV_RXCHAR}, {evRxFlag, EV_RXFLAG}, {evTxEmpty, EV_TXEMPTY},
};

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// What a one-byte read waits at most (the time-outs that Open sets: 2 x 1 + 10).
constexpr auto kReadTotal = std::chrono::milliseconds(12);

// What the serial line layer cannot carry.
constexpr TCommOptions kRefusedOptions{oDsrSensitivity, oErrorChar};

TCommOptions Without(TCommOptions set, TCommOptions refused) {
    for (unsigned m = 0; m <= oNullStrip; ++m) {
        if (refused.Contains(static_cast<TCommOption>(m))) set.Exclude(static_cast<TCommOption>(m));
    }
    return set;
}

// A device without modem lines (a pty) answers their ioctls with ENOTTY:
// there is nothing to switch, which is no failure (see ComPorts.h).
int KeptWithoutEffect(int result) { return result == -ENOTTY ? 0 : result; }

void RefuseSetting(bool show) { RaiseCommError("Error updating DataControlBlock", EINVAL, show); }

// The serial line layer reports a failure as -errno; the component's error
// codes are the positive errno.
void RaiseOnFailure(const char* msg, int result, bool show) {
    if (result < 0) RaiseCommError(msg, -result, show);
}

// The port whose handler runs on this thread, and that handler's opening.
struct HandlerScope {
    const TComPortC* port = nullptr;
    const TCommEventThread* opening = nullptr;
};
thread_local HandlerScope t_handler;

constexpr char kOwnHandlerRefused[] = "Port cannot be closed or opened from its own event handler";

// As high as this process may set for one thread: nice -20, or the lowest
// value RLIMIT_NICE allows; refusals are ignored.
void RaiseOwnPriority() {
    const pid_t tid = gettid();
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -20) == 0) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return;
    const long lowest = limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - static_cast<long>(limit.rlim_cur);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && lowest < current && lowest >= -20) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), static_cast<int>(lowest));
    }
}

}  // namespace

uint32_t EventMask(TCommEventState e) {
    for (const EventRow& row : kEventRows) {
        if (row.state == e) return row.mask;
    }
    return 0;
}

uint32_t EventMask(TCommEventType events) {
    uint32_t mask = 0;
    for (const EventRow& row : kEventRows) {
        if (events.Contains(row.state)) mask |= row.mask;
    }
    return mask;
}

uint32_t BaudRateValue(TBaudRate b) { return kBaudValues[b <= bd256000 ? b : bd9600]; }

int DataSizeValue(TDataSize d) { return 4 + static_cast<int>(d); }

// ---------------------------------------------------------------- errors

ECommError::ECommError(const std::string& Msg, int32_t Code)
    : std::runtime_error(Msg + " (Error: " + std::to_string(Code) + ") "), ErrorCode(Code) {}

void RaiseCommError(const std::string& Msg, int32_t Code, bool Show) {
    if (Show) throw ECommError(Msg, Code);
}

// ---------------------------------------------------------------- TCommEventChars

TCommEventChars::TCommEventChars(TComPortC* Owner) : owner_(Owner) {}

void TCommEventChars::SetXonChar(char C) {
    if (C == FXonChar) return;
    FXonChar = C;
    owner_->UpdateDCB();
}

void TCommEventChars::SetXoffChar(char C) {
    if (C == FXoffChar) return;
    FXoffChar = C;
    owner_->UpdateDCB();
}

// ---------------------------------------------------------------- TCommEventThread

TCommEventThread::TCommEventThread(std::shared_ptr<comm::Device> Handle, TCommEventType Events)
    : handle_(std::move(Handle)) {
    // The waiter, and with it the stop signal, exists before the thread runs:
    // a Stop right after the opening is never lost.
    waiter_ = handle_->CreateWaiter(EventMask(Events));
    // The main context that the thread wakes as it ends exists before it
    // runs, made by the thread that waits in it.
    g_main_context_default();
    thread_ = std::thread([this] {
        Execute();
        if (!self_) return;
        // Its port is gone, so nobody joins this thread: it lets go of itself.
        thread_.detach();
        const std::shared_ptr<TCommEventThread> last = std::move(self_);
    });
}

TCommEventThread::~TCommEventThread() {
    if (waiter_) waiter_->Wake();
    if (thread_.joinable()) thread_.join();
}

void TCommEventThread::SetOnEvent(TEventHandler Handler) {
    onEvent_ = std::move(Handler);
    handlerSet_.store(true, std::memory_order_release);
}

void TCommEventThread::FinishByItself(std::shared_ptr<TCommEventThread> Self) { self_ = std::move(Self); }

void TCommEventThread::Execute() {
    struct Done {
        std::atomic<bool>& stopped;
        ~Done() {
            stopped.store(true, std::memory_order_release);
            // Ends the closing thread's wait in its main context at once.
            g_main_context_wakeup(nullptr);
        }
    } done{stopped_};
    RaiseOwnPriority();
    bool terminated = false;
    while (!terminated) {
        uint32_t occurred = 0;
        uint32_t errors = 0;
        switch (waiter_->Wait(100, occurred, errors)) {
            case comm::EventWaiter::Event:
                eventMask_ = occurred;
                lineErrors_ = errors;
                try {
                    FireEvent();
                } catch (...) {
                    // A handler's exception ends this thread, not the process.
                    fatal_ = std::current_exception();
                    terminated = true;
                }
                if (self_) terminated = true;  // the handler freed the port
                break;
            case comm::EventWaiter::Stopped:
            case comm::EventWaiter::Timeout:
            case comm::EventWaiter::Gone: terminated = true; break;
        }
    }
    waiter_->Release();
    handle_->PurgeReceive();
    // A port freed by its own handler closes nothing more: this opening's
    // device is closed here, after the purge as at every Close.
    if (self_) handle_->Close();
}

void TCommEventThread::FireEvent() {
    if (handlerSet_.load(std::memory_order_acquire) && onEvent_) onEvent_(this, eventMask_);
}

// Re-entrant: a Close nested in the dispatching below may stop the same thread.
void TCommEventThread::Stop() {
    waiter_->Wake();
    msgloop::ProcessMessages();
    while (!Stopped()) {
        msgloop::BlockForEvents(10);
        msgloop::ProcessMessages();
    }
    if (thread_.joinable()) thread_.join();
}

void TCommEventThread::StopWithoutDispatching() {
    waiter_->Wake();
    if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------- TComPortC

struct TComPortC::TClosing {
    std::shared_ptr<TCommEventThread> thread;
    std::shared_ptr<comm::Device> device;
    bool done = false;  // thread stopped and device closed
};

struct TComPortC::TLife {
    // False once the destructor has run: a Close or Open whose dispatching
    // freed the port, or the dispatch whose handler freed it, checks it
    // before it touches a member again.
    std::atomic<bool> alive{true};
    std::mutex dispatch;  // one dispatch at a time, whichever opening it serves
};

TComPortC::TComPortC(void*) : life_(std::make_shared<TLife>()), FEventChars(std::make_unique<TCommEventChars>(this)) {}

TComPortC::~TComPortC() {
    CloseForDestruction();
    life_->alive = false;
}

void TComPortC::CloseForDestruction() noexcept {
    // Outside its own handler the closing never raises.
    if (!InOwnHandler()) return Close();
    // The handler runs in the thread that a Close would wait for: its opening
    // finishes by itself once the handler has returned. (An opening that a
    // Close in another thread is stopping is finished by that Close.)
    handlerOpening_ = nullptr;
    if (eventThread_ && eventThread_.get() == t_handler.opening) {
        TCommEventThread* own = eventThread_.get();
        own->FinishByItself(std::move(eventThread_));
        handle_.reset();
    }
    FProviderSubtype = -1;
}

bool TComPortC::InOwnHandler() const { return t_handler.port == this; }

void TComPortC::RefuseInOwnHandler() const {
    if (InOwnHandler()) RaiseCommError(kOwnHandlerRefused, -1, true);
}

comm::Device* TComPortC::ActiveDevice() const {
    if (!InOwnHandler()) return handle_.get();
    // The handler's own device, which its thread holds: the port's members
    // belong to the host, which may be closing the port right now.
    return handlerOpening_.load() == t_handler.opening ? t_handler.opening->Handle().get() : nullptr;
}

bool TComPortC::Connected() const { return ActiveDevice() != nullptr; }

void TComPortC::CreateHandle() {
    lastError_ = 0;
    std::shared_ptr<comm::Device> device;
    const int rc = comm::OpenPort(FComName, device);
    if (rc < 0 && rc != comm::kNotCharDevice) {
        lastError_ = -rc;
        RaiseOnFailure("Error accessing specified device", rc, FShowErrors);
    }
    if (rc != 0 || !device) {
        handle_ = std::move(device);
        DestroyHandle();
        RaiseCommError("Invalid device handle, access denied", -1, FShowErrors);
        lastError_ = -1;
        return;
    }
    handle_ = std::move(device);
}

void TComPortC::DestroyHandle() {
    if (handle_) handle_->Close();
    handle_.reset();
}

int TComPortC::Open() {
    RefuseInOwnHandler();
    const auto life = life_;
    Close();
    if (!life->alive) return -1;  // freed by a message that Close dispatched
    Close();  // in case a message run meanwhile opened the port again
    if (!life->alive) return -1;
    hungUp_ = false;
    CreateHandle();
    if (!handle_) return lastError_;

    // Set before the thread runs, whose handlers may read them.
    FProviderSubtype = handle_->ProviderSubtype();
    FProviderData.clear();
    eventThread_ = std::make_shared<TCommEventThread>(handle_, FEvents);
    handlerOpening_ = eventThread_.get();
    eventThread_->SetOnEvent([this](TCommEventThread* Sender, uint32_t Mask) { HandleEvents(Sender, Mask); });
    try {
        UpdateDCB();
        RaiseOnFailure("Error initializing Read/Write Buffers", handle_->SetBufferSizes(FRxBufSize, FTxBufSize),
                       FShowErrors);
        SetRxTimeOut(FRxTimeOut);
    } catch (...) {
        // No half-configured port is left behind an exception.
        Close();
        throw;
    }
    return lastError_;
}

void TComPortC::Close() {
    RefuseInOwnHandler();
    const auto life = life_;  // the port may be freed inside Finish
    if (handle_) {
        // This opening's objects leave the members before the dispatching in
        // Stop: a nested Close finds the port closed, a nested Open makes a new
        // opening, and neither touches these. Its handlers find it closed.
        handlerOpening_ = nullptr;
        auto closing = std::make_shared<TClosing>();
        closing->thread = std::move(eventThread_);
        closing->device = std::move(handle_);
        hungUp_ = false;
        FProviderSubtype = -1;
        closing_.push_back(closing);
        Finish(*closing);
        if (!life->alive) return;
        std::erase(closing_, closing);
    }
    // Inside the dispatching of a Close further out, that opening may still
    // run its thread and hold the device: finish it too, so that once Close
    // returns no event thread of this port runs (a destructor relies on it).
    FinishClosings();
    // A handler of an opening taken away may have noted its hang-up since.
    if (life->alive && !handle_) hungUp_ = false;
}

void TComPortC::CloseWithoutDispatching() {
    RefuseInOwnHandler();
    handlerOpening_ = nullptr;
    for (const auto& c : closing_) {
        if (c->thread) c->thread->StopWithoutDispatching();
        if (!c->done) {
            c->device->Close();
            c->done = true;
        }
    }
    if (!handle_) return;
    if (eventThread_) eventThread_->StopWithoutDispatching();
    eventThread_.reset();
    hungUp_ = false;
    FProviderSubtype = -1;
    DestroyHandle();
}

void TComPortC::FinishClosings() {
    const auto life = life_;
    for (;;) {
        std::shared_ptr<TClosing> next;
        for (const auto& c : closing_) {
            if (!c->done) {
                next = c;
                break;
            }
        }
        if (!next) return;
        Finish(*next);
        if (!life->alive) return;  // freed by a message that Finish dispatched
    }
}

void TComPortC::Finish(TClosing& Closing) {
    // Stop dispatches: a nested call may have finished this closing meanwhile.
    if (Closing.thread) Closing.thread->Stop();
    if (!Closing.done) {
        Closing.device->Close();
        Closing.done = true;
    }
}

void TComPortC::NoteResult(int Result) {
    if (Result == -EIO || Result == -ENXIO || Result == -ENODEV || Result == -EPIPE) hungUp_ = true;
}

int TComPortC::PollHandle() const {
    const comm::Device* device = ActiveDevice();
    return device ? device->PollFd() : -1;
}

bool TComPortC::WriteByte(uint8_t B) {
    comm::Device* device = ActiveDevice();
    if (!device || hungUp_) return false;
    const int r = device->WriteByte(B);
    NoteResult(r);
    return r == 1;
}

bool TComPortC::ReadByte(uint8_t& B) {
    comm::Device* device = ActiveDevice();
    if (!device) return false;
    uint8_t b = 0;
    const bool stripNulls = FOptions.Contains(oNullStrip);
    const auto deadline = std::chrono::steady_clock::now() + kReadTotal;
    for (;;) {
        const int r = hungUp_ ? -EIO : device->ReadByte(b);
        NoteResult(r);
        if (r != 1) break;
        if (b != 0 || !stripNulls) {
            B = b;
            return true;
        }
        // Nothing but nulls for the whole read time: as a silent line.
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    B = 0;
    return false;
}

int TComPortC::ReadPending(uint8_t* Buf, int Max) {
    comm::Device* device = ActiveDevice();
    if (!device || hungUp_ || Buf == nullptr || Max <= 0) return 0;
    if (!FOptions.Contains(oNullStrip)) {
        const int r = device->ReadAvailable(Buf, Max);
        NoteResult(r);
        return r < 0 ? 0 : r;
    }
    // Nulls dropped as ReadByte drops them; the room they took is filled
    // again while more waits, up to what waited at the call, so that a long
    // run of nulls ahead of a byte does not read as nothing waiting.
    int budget = device->Waiting();
    NoteResult(budget);
    int n = 0;
    while (n < Max && budget > 0) {
        const int r = device->ReadAvailable(Buf + n, std::min(Max - n, budget));
        NoteResult(r);
        if (r <= 0) break;
        budget -= r;
        n += static_cast<int>(std::remove(Buf + n, Buf + n + r, uint8_t{0}) - (Buf + n));
    }
    return n;
}

int TComPortC::InQueCount() {
    comm::Device* device = ActiveDevice();
    if (!device) return -1;
    uint32_t errors = 0;  // dropped unreported
    const int n = device->ClearErrors(errors);
    return n < 0 ? 0 : n;
}

void TComPortC::EscapeFunction(int Func) {
    comm::Device* device = ActiveDevice();
    if (!device) {
        RaiseCommError("Port not open, unable to complete operation", -1, FShowErrors);
        return;
    }
    int err = 0;
    switch (Func) {
        case SETXOFF: err = device->SetOutputFlow(false); break;
        case SETXON: err = device->SetOutputFlow(true); break;
        case SETRTS: err = KeptWithoutEffect(device->SetModemLine(comm::ModemLine::Rts, true)); break;
        case CLRRTS: err = KeptWithoutEffect(device->SetModemLine(comm::ModemLine::Rts, false)); break;
        case SETDTR: err = KeptWithoutEffect(device->SetModemLine(comm::ModemLine::Dtr, true)); break;
        case CLRDTR: err = KeptWithoutEffect(device->SetModemLine(comm::ModemLine::Dtr, false)); break;
        case SETBREAK: err = device->SetBreak(true); break;
        case CLRBREAK: err = device->SetBreak(false); break;
        default: err = -EINVAL; break;
    }
    RaiseOnFailure("EscapeCommFunction failure", err, FShowErrors);
}

void TComPortC::SetDTR(bool On) { EscapeFunction(On ? SETDTR : CLRDTR); }

void TComPortC::SetRTS(bool On) { EscapeFunction(On ? SETRTS : CLRRTS); }

void TComPortC::UpdateDCB() {
    comm::Device* device = ActiveDevice();
    if (!device) return;
    comm::LineSettings s;
    s.baud = BaudRateValue(FBaudRate);
    s.dataBits = DataSizeValue(FDataSize);
    s.parity = static_cast<comm::Parity>(FParity);
    s.stopBits = static_cast<comm::StopBits>(FStopbits);
    s.xonChar = FEventChars->XonChar();
    s.xoffChar = FEventChars->XoffChar();
    s.errorChar = FErrorChar;
    const auto limit = static_cast<uint16_t>(FRxBufSize / 4);
    s.xonLim = limit;
    s.xoffLim = limit;
    s.keepFlowControl = FFlowControl == fcDefault;
    s.ctsFlow = FFlowControl == fcCTS;
    s.dsrFlow = FFlowControl == fcDTR;
    s.xonXoff = FFlowControl == fcSoftware;
    s.parityCheck = FOptions.Contains(oParityCheck);
    s.txContinueOnXoff = FOptions.Contains(oIgnoreXOff);
    // Null stripping is ReadByte's and ReadPending's; DSR sensitivity, error characters and DSR
    // flow are refused by their setters and never stored.
    int err = device->Configure(s);
    if (err == 0 && FFlowControl != fcDefault) {
        // DTR and RTS enabled, part of the line state as in the DCB.
        err = KeptWithoutEffect(device->SetModemLine(comm::ModemLine::Dtr, true));
        const int rts = KeptWithoutEffect(device->SetModemLine(comm::ModemLine::Rts, true));
        if (err == 0) err = rts;
    }
    RaiseOnFailure("Error updating DataControlBlock", err, FShowErrors);
}

void TComPortC::HandleEvents(TCommEventThread* Sender, uint32_t Mask) {
    // The sender's own device: the port may already hold a newer opening.
    const std::shared_ptr<comm::Device> device = Sender != nullptr ? Sender->Handle() : handle_;
    if (!device) return;
    // A handler may free the port: what is looked at after each one lives on.
    const std::shared_ptr<TLife> life = life_;
    std::lock_guard<std::mutex> lock(life->dispatch);
    // The handlers' calls into this port work on the sender's opening.
    struct Scope {
        HandlerScope outer = t_handler;
        ~Scope() { t_handler = outer; }
    } scope;
    if (Sender != nullptr) t_handler = {this, Sender};
    uint32_t errors = 0;
    const int n = device->ClearErrors(errors);
    errors_ = errors | (Sender != nullptr ? Sender->LineErrors() : 0);
    inQue_ = n < 0 ? 0 : n;
    for (const EventRow& row : kEventRows) {
        if (Mask & row.mask) DoEvent(row.mask);
        if (!life->alive) return;  // freed by its own handler: nothing more of it is touched
    }
}

void TComPortC::DoEvent(uint32_t Bit) {
    if (Bit == EV_ERR) {
        if (OnError) OnError(this, static_cast<int32_t>(errors_));
        return;
    }
    if (Bit == EV_RXCHAR) {
        if (OnRxChar) OnRxChar(this, inQue_);
        return;
    }
    // The events whose handler gets the port alone.
    static constexpr struct {
        uint32_t bit;
        TNotifyEvent TComPortC::*handler;
    } kNotifyEvents[] = {{EV_BREAK, &TComPortC::OnBreak},    {EV_CTS, &TComPortC::OnCTS},
                         {EV_DSR, &TComPortC::OnDSR},        {EV_RING, &TComPortC::OnRing},
                         {EV_RLSD, &TComPortC::OnRLSD},      {EV_RXFLAG, &TComPortC::OnRxFlag},
                         {EV_TXEMPTY, &TComPortC::OnTxEmpty}};
    for (const auto& e : kNotifyEvents) {
        if (e.bit != Bit) continue;
        if (this->*e.handler) (this->*e.handler)(this);
        return;  // the handler may have freed the port
    }
}

// ---------------------------------------------------------------- properties

void TComPortC::RefuseWhenOpen() {
    if (Connected()) RaiseCommError("Device already assigned (open)", -1, true);
}

void TComPortC::SetComDialog(bool Value) {
    if (!Value || Connected()) return;
    // Linux has no port configuration dialog: it acts as one the user
    // cancelled, which takes nothing back.
    FComDialog = true;
    FComDialog = false;
}

void TComPortC::SetComName(const std::string& Value) {
    RefuseWhenOpen();
    FComName = Value;
}

void TComPortC::SetEvents(TCommEventType Value) {
    RefuseWhenOpen();
    const bool rxFlag = Value.Contains(evRxFlag);
    FEvents = Value.Exclude(evRxFlag);
    // No event character on Linux: refused, the other events are kept.
    if (rxFlag) RaiseCommError("Event not supported: evRxFlag", EINVAL, FShowErrors);
}

void TComPortC::SetRxBufSize(int32_t Value) {
    RefuseWhenOpen();
    FRxBufSize = Value;
}

void TComPortC::SetTxBufSize(int32_t Value) {
    RefuseWhenOpen();
    FTxBufSize = Value;
}

void TComPortC::SetRxTimeOut(int32_t Value) {
    FRxTimeOut = Value;
    comm::Device* device = ActiveDevice();
    if (!device) return;
    const uint32_t interval = Value == 0 ? kMaxDword : static_cast<uint32_t>(Value);
    const int intervalMs = interval > INT_MAX ? INT_MAX : static_cast<int>(interval);
    RaiseOnFailure("Error updating CommTimeouts", device->SetTimeouts(intervalMs, 2, 10, 2, 10), FShowErrors);
}

void TComPortC::SetBaudRate(TBaudRate Value) {
    if (Value == FBaudRate) return;
    FBaudRate = Value;
    UpdateDCB();
}

void TComPortC::SetParity(TParity Value) {
    if (Value == FParity) return;
    FParity = Value;
    UpdateDCB();
}

void TComPortC::SetStopbits(TStopbits Value) {
    if (Value == FStopbits) return;
    FStopbits = Value;
    UpdateDCB();
}

void TComPortC::SetDataSize(TDataSize Value) {
    if (Value == FDataSize) return;
    FDataSize = Value;
    UpdateDCB();
}

void TComPortC::SetOptions(TCommOptions Value) {
    const TCommOptions carried = Without(Value, kRefusedOptions);
    if (carried != FOptions) {
        FOptions = carried;
        UpdateDCB();
    }
    if (carried != Value) RefuseSetting(FShowErrors);
}

void TComPortC::SetFlowControl(TFlowControl Value) {
    // Output flow by DSR: Linux has none.
    if (Value == fcDTR) return RefuseSetting(FShowErrors);
    if (Value == FFlowControl) return;
    FFlowControl = Value;
    UpdateDCB();
}

void TComPortC::SetErrorChar(char Value) {
    if (Value == FErrorChar) return;
    FErrorChar = Value;
    UpdateDCB();
}
