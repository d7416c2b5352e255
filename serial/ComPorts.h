// Serial port component: one COM device opened with the line settings of its
// properties, single-byte reads and writes that give up after 12 ms, DTR/RTS
// control, the count of waiting bytes, and one comm event thread per opening.
//
// The tty work lives in platform/comm ("comm/Comm.h"); this header does not
// include termios.
//
// Port names: "COM<n>" in any case ("Com1", "COM3") resolves to the path in
// the environment variable CHANLINK_COM<n>, otherwise to /dev/ttyS<n-1>; any
// other name is taken as a path (a pty slave, /dev/ttyUSB0, ...).
//
// Testing against the fake device of the comm layer ("comm/FakeDevice.h"):
//
//     auto fake = std::make_shared<comm::FakeDevice>();
//     comm::UseFakeDeviceForTesting(fake);          // every Open gets `fake`
//     //   or comm::SetOpenHookForTesting([&](const std::string& name,
//     //          std::shared_ptr<comm::Device>& out) { ...; return 0 or -errno; });
//     TComPortT port;
//     port.Open();                                   // 0
//     port.SetRTS(false); port.WriteByte(0x1B);
//     fake->Log();    // every DTR/RTS change, byte written, purge, open, close,
//                     // line-setting change, each with its steady_clock time
//                     // and its rtl::GetTickCount() tick
//     fake->Feed({0x0D});                            // a byte for ReadByte
//     comm::ClearOpenHookForTesting();
//
// The hook gets the port's ComName as set (before resolution), so a test of a
// search over COM1..COM9 can answer -ENOENT for all but one name.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comm/EventMask.h"
#include "core/Classes.h"

namespace comm {
class Device;
class EventWaiter;
}  // namespace comm

// A small set over an enumeration with at most 32 members.
template <typename E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> members) {
        for (E m : members) bits_ |= Bit(m);
    }
    constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
    constexpr TEnumSet& Include(E m) {
        bits_ |= Bit(m);
        return *this;
    }
    constexpr TEnumSet& Exclude(E m) {
        bits_ &= ~Bit(m);
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(TEnumSet a, TEnumSet b) { return a.bits_ == b.bits_; }

private:
    static constexpr uint32_t Bit(E m) { return uint32_t{1} << static_cast<unsigned>(m); }
    uint32_t bits_ = 0;
};

enum TBaudRate : uint8_t {
    bd110,
    bd300,
    bd600,
    bd1200,
    bd2400,
    bd4800,
    bd9600,
    bd14400,
    bd19200,
    bd38400,
    bd56000,
    bd57600,
    bd115200,
    bd128000,
    bd256000
};
enum TParity : uint8_t { parNone, parOdd, parEven, parMark, parSpace };
enum TStopbits : uint8_t { stp1, stp1p5, stp2 };
enum TDataSize : uint8_t { ds4, ds5, ds6, ds7, ds8 };
enum TCommOption : uint8_t { oParityCheck, oDsrSensitivity, oIgnoreXOff, oErrorChar, oNullStrip };
using TCommOptions = TEnumSet<TCommOption>;
enum TFlowControl : uint8_t { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };
enum TCommEventState : uint8_t { evBreak, evCTS, evDSR, evError, evRing, evRlsd, evRxChar, evRxFlag, evTxEmpty };
using TCommEventType = TEnumSet<TCommEventState>;

// Event masks, one bit per TCommEventState, and the error bits that OnError
// gets: those of the serial line layer (the Win32 EV_ and CE_ values).
using comm::CE_RXOVER, comm::CE_OVERRUN, comm::CE_RXPARITY, comm::CE_FRAME, comm::CE_BREAK;
using comm::EV_RXCHAR, comm::EV_RXFLAG, comm::EV_TXEMPTY, comm::EV_CTS, comm::EV_DSR, comm::EV_RLSD, comm::EV_BREAK,
    comm::EV_ERR, comm::EV_RING;
uint32_t EventMask(TCommEventState e);
uint32_t EventMask(TCommEventType events);

// Line values of the system for each member (110 .. 256000; 4 .. 8 data bits).
uint32_t BaudRateValue(TBaudRate b);
int DataSizeValue(TDataSize d);

// EscapeFunction codes.
constexpr int SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6, SETBREAK = 8, CLRBREAK = 9;

class TComPortC;

// Handlers. Sender is always the port. They run in the event thread.
//
// The events on Linux:
// - evRxChar: every byte that arrives, however fast the caller reads;
// - evCTS, evDSR, evRing, evRlsd: a change of that line, from a watcher that
//   reads the driver's counters (TIOCGICOUNT; the levels, TIOCMGET, where
//   there are none) every 10 ms and runs only while these events are asked
//   for; it uses no signal, so the host's signals stay the host's; never on a
//   device without modem lines (a pty);
// - evBreak, evError: from the driver's error counters (TIOCGICOUNT: serial
//   UARTs and USB adapters such as FTDI, CP210x, PL2303), OnError with the CE_
//   bits; none on a pty;
// - evTxEmpty: once the output has drained after writes (writes less than a
//   few milliseconds apart give one event), never without a write;
// - evRxFlag: refused (see TComPortC).
using TCommRxCharEvent = std::function<void(TObject* Sender, int32_t Count)>;
using TCommErrorEvent = std::function<void(TObject* Sender, int32_t Errors)>;

// Raised when ShowErrors is set, and always for the setters refused on an open
// port. what() is the text followed by " (Error: <code>) ".
class ECommError : public std::runtime_error {
public:
    ECommError(const std::string& Msg, int32_t Code);
    int32_t ErrorCode;
};

// Nothing when Show is false; otherwise throws ECommError(Msg, Code).
void RaiseCommError(const std::string& Msg, int32_t Code, bool Show);

class TCommEventChars {
public:
    explicit TCommEventChars(TComPortC* Owner);
    char XonChar() const { return FXonChar; }
    char XoffChar() const { return FXoffChar; }
    void SetXonChar(char C);
    void SetXoffChar(char C);

private:
    TComPortC* owner_;
    char FXonChar = 17;
    char FXoffChar = 19;
};

// One per opening. Waits for the port's events, hands each to OnEvent, ends
// after 100 ms without an event (emptying the receive queue and cancelling a
// read in progress) or when stopped.
//
// Every byte that arrives is a received-character event, however fast the
// caller reads. An exception that leaves OnEvent (an event handler) ends the
// thread as a stop does, the queue emptied; it is kept as FatalException.
class TCommEventThread {
public:
    using TEventHandler = std::function<void(TCommEventThread* Sender, uint32_t Mask)>;

    // Running when the constructor returns.
    TCommEventThread(std::shared_ptr<comm::Device> Handle, TCommEventType Events);
    ~TCommEventThread();
    TCommEventThread(const TCommEventThread&) = delete;
    TCommEventThread& operator=(const TCommEventThread&) = delete;

    // Set once, right after construction; an event handled before that is dropped.
    void SetOnEvent(TEventHandler Handler);
    // Ends the thread and returns once it has stopped, dispatching the calling
    // thread's messages (at least one pass) while it waits.
    void Stop();
    // Ends the thread and waits for it without dispatching anything; the
    // thread itself never needs the caller's messages to end.
    void StopWithoutDispatching();
    bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
    // What ended the thread, if an event handler raised; read once Stopped().
    std::exception_ptr FatalException() const { return Stopped() ? fatal_ : nullptr; }
    // The device of this opening.
    const std::shared_ptr<comm::Device>& Handle() const { return handle_; }
    // Error bits that the line counters showed at the last event (event thread).
    uint32_t LineErrors() const { return lineErrors_; }
    // For a handler of this thread that frees the port, which can wait on no
    // thread of it: the thread dispatches nothing more, ends once the handler
    // has returned (emptying the queue as always), closes its device and
    // frees itself, holding Self until then; nobody joins it.
    void FinishByItself(std::shared_ptr<TCommEventThread> Self);

private:
    void Execute();
    void FireEvent();

    std::shared_ptr<comm::Device> handle_;
    uint32_t eventMask_ = 0;  // written by the wait: the events that occurred
    uint32_t lineErrors_ = 0;
    std::exception_ptr fatal_;
    TEventHandler onEvent_;
    std::atomic<bool> handlerSet_{false};
    std::unique_ptr<comm::EventWaiter> waiter_;  // holds the stop signal
    std::atomic<bool> stopped_{false};
    std::shared_ptr<TCommEventThread> self_;  // set by FinishByItself, used by this thread only
    std::thread thread_;
};

// What Linux cannot carry, by one rule. A setting without which other bytes
// would be taken or sent than the caller asked for is refused at its own
// setter and not stored, through the usual error path ("Error updating
// DataControlBlock" with EINVAL, raised when ShowErrors): the options
// oDsrSensitivity (bytes dropped while DSR is off) and oErrorChar (errored
// bytes replaced), the flow control fcDTR (output held by DSR); SetEvents
// refuses the event evRxFlag likewise ("Event not supported: evRxFlag"): Linux
// has no event character. A value of BaudRate, Parity, Stopbits or DataSize
// that the line cannot carry (4 data bits, 1.5 stop bits beside more than 5,
// parity on a pty, a rate that the driver reports back otherwise) is stored,
// as every line setting is, and refused by UpdateDCB through the same error
// path: the line keeps its own value for it (never a rate that nobody asked
// for) and gets the raw line (no echo, no translation, no canonical mode) and
// every other setting all the same. oNullStrip is carried by the component:
// ReadByte and ReadPending skip null bytes (InQueCount still counts them, as
// the driver holds them). oParityCheck is carried: a byte received with a
// parity or framing error reaches the caller as received, never as a null in
// its place, and its error goes to OnError (InQueCount then also counts the
// marks that the driver queues beside such a byte and beside each 0xFF).
// A setting that changes no byte is stored and kept without effect, and
// reports nothing:
// - clearing oIgnoreXOff: Linux goes on sending after it has sent XOFF;
// - XonLim and XoffLim (RxBufSize div 4): the driver keeps its own thresholds;
// - RxBufSize and TxBufSize: a tty's buffers have fixed sizes;
// - DTR and RTS on a device without modem lines, a pty (ENOTTY): SetDTR,
//   SetRTS and EscapeFunction switch nothing, nor does UpdateDCB's turning
//   them on. Any other failure to switch them is reported when ShowErrors:
//   "EscapeCommFunction failure" by EscapeFunction, "Error updating
//   DataControlBlock" by UpdateDCB.
//
// Closing, also inside Open and the destructor, stops the event thread while
// it dispatches the caller's messages; a message run there may Close or Open
// this port again, and each call works on its own opening. It may also free
// the port: the Close or Open that dispatched it then returns (Open with -1)
// without touching the port again.
//
// Handlers run in the event thread. Whatever they call on the port works on
// the device of their own opening, which stays open until their thread has
// stopped; once the host's Close has begun, a handler still running finds the
// port closed (Connected false, every call answering as on a closed port).
// A handler's Close, Open or CloseWithoutDispatching would wait on its own
// thread: refused with ECommError "Port cannot be closed or opened from its
// own event handler" (-1) whatever ShowErrors holds, the port left as it is.
// A handler may free the port: its opening then finishes by itself once the
// handler has returned (nothing more dispatched, the queue emptied, the
// device closed).
//
// Every class below TComPortC must call CloseForDestruction in its own
// destructor (TComPortT does, and is final): the event thread dispatches
// through DoEvent, and the destructor of a base class runs too late, once the
// derived part is being torn down while the thread may still dispatch.
class TComPortC : public TObject {
public:
    // Owner: the owning component or form, unused on Linux (no dialog).
    explicit TComPortC(void* Owner = nullptr);
    virtual ~TComPortC();
    TComPortC(const TComPortC&) = delete;
    TComPortC& operator=(const TComPortC&) = delete;

    // 0 when the device is open, else LastError (-1 with ShowErrors off, or
    // the errno of the failed opening). Closes first.
    int Open();
    // Stops the event thread (dispatching the caller's messages) and closes.
    // Called inside the dispatching of a Close further out, it finishes that
    // opening too: once Close returns, no event thread of this port runs.
    void Close();
    // Closes as Close does, also the openings whose closing a dispatch
    // further out has not finished, but runs none of the caller's messages:
    // for an owner that is being destroyed, such as a library at unload.
    void CloseWithoutDispatching();
    bool Connected() const;
    // Each gives up after 12 ms; never raise.
    bool WriteByte(uint8_t B);
    // false: B = 0, except on a closed port, where B is left untouched.
    bool ReadByte(uint8_t& B);
    // Bytes waiting; -1 when closed. Clears the line's error state.
    int InQueCount();
    // Reads what is waiting, at most Max bytes, without waiting: the count;
    // 0 on a closed port, when nothing waits or when the read failed. Under
    // oNullStrip null bytes are skipped, as ReadByte skips them, and the room
    // that they took is filled from what waited at the call: 0 then means
    // that nothing but nulls waited.
    int ReadPending(uint8_t* Buf, int Max);
    // The device hung up (unplugged, or the peer closed): ReadByte, WriteByte
    // and ReadPending fail at once from then on. Open and Close clear it.
    bool HungUp() const { return hungUp_.load(); }
    // A descriptor that polls readable while a byte waits and once the device
    // hangs up, for waits in an event loop; -1 when closed or when the device
    // has none.
    int PollHandle() const;
    void EscapeFunction(int Func);
    void SetDTR(bool On);
    void SetRTS(bool On);
    // Applies the line settings to an open port (DTR and RTS on again unless fcDefault).
    void UpdateDCB();

    // Properties.
    bool ShowErrors() const { return FShowErrors; }
    void SetShowErrors(bool Value) { FShowErrors = Value; }
    // No port dialog on Linux: setting True on a closed port acts as a
    // cancelled dialog (nothing changes); reads False.
    bool ComDialog() const { return FComDialog; }
    void SetComDialog(bool Value);
    const std::string& ComName() const { return FComName; }
    void SetComName(const std::string& Value);
    TCommEventType Events() const { return FEvents; }
    void SetEvents(TCommEventType Value);
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate Value);
    TParity Parity() const { return FParity; }
    void SetParity(TParity Value);
    TStopbits Stopbits() const { return FStopbits; }
    void SetStopbits(TStopbits Value);
    TDataSize DataSize() const { return FDataSize; }
    void SetDataSize(TDataSize Value);
    int32_t RxBufSize() const { return FRxBufSize; }
    void SetRxBufSize(int32_t Value);
    int32_t TxBufSize() const { return FTxBufSize; }
    void SetTxBufSize(int32_t Value);
    int32_t RxTimeOut() const { return FRxTimeOut; }
    void SetRxTimeOut(int32_t Value);
    TCommOptions Options() const { return FOptions; }
    void SetOptions(TCommOptions Value);
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl Value);
    TCommEventChars& EventChars() { return *FEventChars; }
    const TCommEventChars& EventChars() const { return *FEventChars; }
    char ErrorChar() const { return FErrorChar; }
    void SetErrorChar(char Value);
    // 0 before the first opening, the provider subtype of each opening
    // (1, RS-232, for every tty and the fake device), -1 after Close.
    int32_t ProviderSubtype() const { return FProviderSubtype.load(); }
    // Always empty on Linux: ttys carry no provider data.
    std::string ProviderData() const { return FProviderData; }
    int32_t LastError() const { return lastError_; }

    TNotifyEvent OnBreak, OnCTS, OnDSR, OnRing, OnRLSD, OnRxFlag, OnTxEmpty;
    TCommErrorEvent OnError;
    TCommRxCharEvent OnRxChar;

protected:
    virtual void CreateHandle();
    virtual void DoEvent(uint32_t Bit);
    void DestroyHandle();
    void HandleEvents(TCommEventThread* Sender, uint32_t Mask);
    // Close for a destructor: also when the port's own handler frees it,
    // where that opening is left to finish by itself.
    void CloseForDestruction() noexcept;

private:
    struct TClosing;  // one opening whose thread Close is stopping
    struct TLife;  // what outlives the port for the calls that may free it
    void RefuseWhenOpen();
    void RefuseInOwnHandler() const;
    bool InOwnHandler() const;
    // The device that a call works on: the open one, none when closed; for a
    // handler, that of its own opening while the port still holds it.
    comm::Device* ActiveDevice() const;
    void FinishClosings();  // stops early when the port is freed meanwhile
    static void Finish(TClosing& Closing);  // stops its thread, then closes its device once

    std::shared_ptr<comm::Device> handle_;
    std::string FComName = "Com1";
    std::shared_ptr<TCommEventThread> eventThread_;
    // The opening whose handlers find the port open: cleared as Close begins.
    std::atomic<const TCommEventThread*> handlerOpening_{nullptr};
    std::vector<std::shared_ptr<TClosing>> closing_;
    std::shared_ptr<TLife> life_;
    TCommEventType FEvents{evRxChar};
    uint32_t errors_ = 0;  // written by HandleEvents in the event thread
    int32_t inQue_ = 0;  // likewise (cbInQue)
    TBaudRate FBaudRate = bd9600;
    TParity FParity = parNone;
    TStopbits FStopbits = stp2;
    TDataSize FDataSize = ds8;
    int32_t FRxBufSize = 4096;
    int32_t FTxBufSize = 2048;
    int32_t FRxTimeOut = 250;
    TCommOptions FOptions{oIgnoreXOff};
    char FErrorChar = 0;
    std::unique_ptr<TCommEventChars> FEventChars;
    TFlowControl FFlowControl = fcNone;
    bool FShowErrors = false;
    bool FComDialog = false;
    std::atomic<int32_t> FProviderSubtype{0};  // set by Close while handlers may read it
    std::string FProviderData;
    int32_t lastError_ = 0;
    std::atomic<bool> hungUp_{false};  // also noted by handlers
    // Marks the port hung up when a device result says the device has gone.
    void NoteResult(int Result);
};

// The published face of the component; adds nothing but ending its events
// before its own destruction. A class of its own derives from TComPortC.
class TComPortT final : public TComPortC {
public:
    explicit TComPortT(void* Owner = nullptr) : TComPortC(Owner) {}
    ~TComPortT() override { CloseForDestruction(); }
};
