// muxsim: a programmer-multiplexer with eight programmer positions on a
// pseudo-terminal. It is the peer of the engine's tests, the benchmarks and
// the demonstration without hardware.
//
// In-process use:
//   muxsim::Config cfg = muxsim::DefaultBench();      // or set cfg.channels[n]
//   muxsim::Simulator sim(cfg);
//   sim.Start();                                       // opens the pty, starts the thread
//   setenv("CHANLINK_COM1", sim.SlavePath().c_str(), 1);
//   ... drive the engine ...
//   sim.WaitIdle(2000);
//   for (const muxsim::Command& c : sim.Record()) ...
//
// Download mode: entered with ESC '!' d, in which every byte inside a
// programmer command travels raw. A pty has no RTS line, so the simulator
// leaves it after the last reply of a download ('u' 'x', 'w' 'f'/'w' 'e', or
// any refusal), when an ESC arrives between two commands (a download that
// stopped before its first command), and when the line stays quiet between
// commands for Config::downloadIdleMs. Status bytes of programming cycles are
// held while download mode lasts or a command is half received, and each
// goes out as ESC d byte.
//
// All public methods are thread-safe. The simulator thread owns the pty
// master; it keeps a descriptor of the slave open for its whole life, so a
// client that opens and closes the slave repeatedly never leaves the master
// at end-of-file.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace muxsim {

// Byte values of the line protocol.
inline constexpr std::uint8_t kEsc = 27;
inline constexpr std::uint8_t kCr = 13;
inline constexpr std::uint8_t kAck = 6;
// What a programmer answers to a download step it refuses (anything but CR/ACK).
inline constexpr std::uint8_t kRefuse = 0x15;
// The byte a programmer sends between a block's length and its data (the host
// drops it). 't' is answered with 'O' 'K'. Neither is CR, so a host that
// reads a byte too few sees its next judged reply go wrong.
inline constexpr std::uint8_t kBlockReady = '>';

enum class Kind { None, Isp, Icp };

// One programmer position.
struct ChannelSetup {
    Kind kind = Kind::None;
    // Firmware version as the two characters answered to 'V' ("52" means 5.2).
    std::array<char, 2> version{{'0', '0'}};
    std::array<char, 2> vReply{{'0', '1'}};  // answer to 'v'
    // Answers to 'u' 'F', 'u' 'E', 'u' 'P' (0 = that memory test failed).
    std::array<std::uint8_t, 3> memTest{{1, 1, 1}};
    std::uint8_t aReply = 'K';  // answer to 'a'
    std::uint8_t presenceReply = 'S';  // answer to each 'p' ('?' or 'S')
    std::uint16_t accuRaw = 400;  // 'Y' 'A': 360 is empty, 400 full
    std::uint16_t targetVoltage = 500;  // 'Y' 'T': units of 10 mV
    std::uint8_t deviceState = 0;  // 'b'
    std::uint8_t finalStatus = 0;  // last status byte of a cycle, 0..5
    int cycleMs = 3000;  // length of a programming cycle
    // A project already held at start (empty name: none is held).
    std::string projectName;
    std::uint32_t projectValue = 0;
    // Capacity of the programmer's memories for single blocks.
    std::uint32_t flashCapacity = 0x40000;
    std::uint32_t eepromCapacity = 0x10000;

    // Firmware version times 100 as the host computes it ("52" gives 520);
    // 0 when the two characters are not digits.
    int VersionValue() const;
};

// What a position holds, as downloaded.
struct HeldProject {
    bool present = false;  // complete: preset, or 'u' 'x' accepted
    std::uint8_t nameLength = 0;  // length byte as received (may exceed 15)
    std::array<std::uint8_t, 15> name{};  // name bytes as answered to 'u' 'N'
    std::uint32_t value = 0;
    std::vector<std::uint8_t> parameters;  // block after 'U', as accepted
    bool flashPresent = false;
    bool eepromPresent = false;
    std::uint32_t flashLength = 0;  // decoded from the parameter block
    std::uint32_t eepromLength = 0;  // low 16 bits as carried by the block
    std::vector<std::uint8_t> flash;  // 0xFF wherever no block came
    std::vector<std::uint8_t> eeprom;  // 0xFF wherever no block came
    std::string Name() const;  // first min(nameLength,15) name bytes
};

// One decoded unit of what the simulator received.
struct Command {
    std::chrono::steady_clock::time_point time;
    // Channel the bytes went to; -1 for multiplexer sequences.
    int channel = -1;
    // Multiplexer: "ESC p", "ESC d" (select), "ESC R", "ESC r", "ESC !"
    //   (each with the channel digit in args), "ESC ?" (the unknown second
    //   byte in args).
    // Programmer: the command's letters as in the device's command table
    //   (Device.cpp), such as "p", "uN", "uf"; "?" for a byte that is no command.
    std::string name;
    std::vector<std::uint8_t> args;  // every byte after the command letters
    std::vector<std::uint8_t> reply;  // bytes queued in answer (after faults)
    bool downloadMode = false;  // received in download mode
    // Empty when the command was fine; otherwise why it was refused or odd:
    // "bad sum", "bad length", "bad address", "no image" (block of an image the
    // parameters announce absent), "incomplete" (the host stopped in the middle;
    // download steps are then refused), "bad total", "no block" ('w' without an
    // accepted block), "no parameters" ('u' 'x' without an accepted 'U'),
    // "no project" ('A' without a project), "absent" (empty position),
    // "unsupported" (an ISP), "unknown", "bad channel".
    std::string note;
    // 'uf' 'ue' 'wf' 'we': the block's address and length; 'U': block length.
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::string ToString() const;  // one trace line
};

struct Fault {
    enum class Type {
        NoReply,  // the command's reply is not sent
        WrongReply,  // the reply is replaced by `bytes` (default {'?'})
        LateReply,  // the reply is sent `delayMs` later
        Garbage,  // `bytes` are sent before the reply (or at once, command "")
        EndlessStream,  // `bytes` repeat at line rate for ever (until ClearFaults)
        DuplicateReply,  // the reply is sent twice, the copy `gapMs` after the first
    };
    Type type = Type::NoReply;
    std::string command;  // a Command::name; "" = at once (Garbage, EndlessStream)
    int channel = -1;  // -1: any channel
    int skip = 0;  // matching commands let through first
    int count = 1;  // commands affected; 0 = every one
    bool midReply = false;  // 'uf'/'ue': affect the byte before the data instead
    int delayMs = 500;
    int gapMs = 0;  // DuplicateReply
    std::vector<std::uint8_t> bytes;
    // EndlessStream: as fast as the line takes them instead of at line rate,
    // so that the reader finds bytes waiting whenever it looks, however the
    // machine schedules the simulator.
    bool flood = false;
};

struct Config {
    std::array<ChannelSetup, 8> channels{};
    std::uint8_t muxReply = 'M';  // answer to ESC 'p' ('?' or 'M')
    bool pace = false;  // 57600 baud, 11 bits a character, both ways
    // Status bytes carry a channel marker only when their channel differs from
    // the last marked one (as a real multiplexer may); replies in between do
    // not count as a change.
    bool markOnChange = false;
    // How long a programmer takes to answer, by command name (Command::name;
    // "" for every command without an entry of its own), counted from the
    // command or from the answer before it, whichever went later. A real
    // programmer answers after tens of milliseconds; by default at once.
    std::map<std::string, int> replyLatencyMs;
    // A block (or parameter block) that stops arriving this long is refused.
    int blockTimeoutMs = 500;
    // Download mode ends when the line is quiet this long between commands
    // (a host that gave up without sending anything more).
    int downloadIdleMs = 1000;
    // Called on the simulator thread for every decoded command (trace file).
    std::function<void(const Command&)> onCommand;
};

// The bench of the program without --bench or --channel, where every command
// works:
//   0 ICP 5.2, accu 392, 500 (5 V), holds "PUMP1" value 1001
//   1 ICP 6.0, accu 371, 330, holds "BLINKY" value 7
//   2 empty
//   3 ICP 6.2, accu 400, 498, holds "SENSOR" value 42
//   4 ISP 4.0, accu 385, 500
//   5 empty
//   6 ICP 5.1, accu 362, 0 V, holds "PUMP1" value 1001
//   7 ICP 5.6, accu 380, 450, holds "SENSOR" value 42
Config DefaultBench();

// The bench "errors" (--bench errors): the default one's channels 0, 2 to 5,
// and the faults:
//   1 ICP 6.0, accu 371, 330, holds no project (a cycle never starts)
//   6 ICP 5.1, EEPROM test fails, accu 360, 0 V, device state 1
//   7 ICP 5.6, accu 380, 450, holds "SENSOR", cycles end with status 5 (verify error)
Config ErrorsBench();

// "default" or "errors"; nullopt for any other name.
std::optional<Config> NamedBench(const std::string& name);

// "none", "isp:4.0", "icp:6.2", "icp:5.2,memfail=E,accu=380,volt=330,
// state=1,final=5,cycle=2000,presence=?,project=PUMP1,value=7".
// Returns nullopt and sets *error on a bad setup.
std::optional<ChannelSetup> ParseSetup(const std::string& setup, std::string* error = nullptr);

class Simulator {
public:
    explicit Simulator(Config config = Config{});
    ~Simulator();  // Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Start();  // opens a pty and starts the thread
    void Stop();  // ends the thread, closes the pty
    std::string SlavePath() const;  // empty before Start()

    ChannelSetup GetChannel(int n) const;
    // Replaces the position; aborts its cycle and resets its held project to
    // the preset of the new ChannelSetup.
    void SetChannel(int n, const ChannelSetup& setup);
    HeldProject Project(int n) const;
    bool InDownloadMode() const;

    // Oldest first; the oldest entries go beyond 200000.
    std::vector<Command> Record() const;
    void ClearRecord();

    void InjectFault(const Fault& fault);
    // The device goes away: the simulator closes the pty master (as an adapter
    // that is unplugged), so the client's side reports a hang-up. Returns once
    // the master is closed (called from Config::onCommand: at once, and the
    // master closes right after); the simulator does nothing more until Stop.
    void HangUp();
    // Bytes waiting on the client's side of the pty, not yet read (0 after a
    // hang-up).
    std::size_t SlavePending() const;
    void ClearFaults();  // also ends an endless stream
    void SetPacing(bool on);

    // True once every received byte is handled, every reply written to the
    // pty, no programming cycle runs and the line was quiet for 20 ms (bytes
    // may linger in the pty driver); false after `ms`. After HangUp it
    // answers at once: nothing changes any more.
    bool WaitIdle(int ms);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace muxsim
