// The multiplexer and its eight programmer positions as a byte machine: bytes
// from the host go in with their arrival time, reply and status bytes come out
// with the time they are due. No I/O and no locking here; the pty runner
// (Simulator.cpp) serialises every call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Simulator.h"

namespace muxsim::detail {

using Clock = std::chrono::steady_clock;

// One character at 57600 baud with 11 bits: about 191 us.
inline constexpr std::chrono::nanoseconds kCharTime{11'000'000'000LL / 57600};

struct OutByte {
    Clock::time_point due;
    std::uint8_t byte;
};

class Device {
public:
    explicit Device(const Config& config);

    void Receive(std::uint8_t b, Clock::time_point now);
    // Block time-outs, programming cycles and the endless stream.
    void Tick(Clock::time_point now);
    // Earliest time at which Tick has something to do (not counting output).
    std::optional<Clock::time_point> NextTick(Clock::time_point now) const;

    std::deque<OutByte>& Output() { return out_; }
    // No cycle running, no stream, nothing queued.
    bool Idle() const;

    ChannelSetup GetChannel(int n) const { return pos_[n].setup; }
    void SetChannel(int n, const ChannelSetup& setup);
    HeldProject Project(int n) const { return pos_[n].project; }
    bool InDownloadMode() const { return download_ >= 0; }

    void InjectFault(const Fault& f, Clock::time_point now);
    void ClearFaults();

    // Commands completed since the last call (for the trace and the record).
    std::vector<Command> TakeNew();

private:
    enum class St { Idle, Sub, Args };
    struct CommandDef;
    struct Block {
        bool flash = true;
        std::uint32_t address = 0;
        std::vector<std::uint8_t> data;
    };
    struct Position {
        ChannelSetup setup;
        HeldProject project;
        St st = St::Idle;
        std::string cmd;
        const CommandDef* def = nullptr;  // the command whose arguments are coming
        std::vector<std::uint8_t> args;
        std::size_t need = 0;
        bool blockData = false;  // 'uf'/'ue': address and length taken
        std::vector<std::uint8_t> mid;  // byte sent between length and data
        Clock::time_point lastByte{};
        bool session = false;  // 'U' accepted since download mode was entered
        std::optional<Block> staged;  // single block awaiting 'w'
        // Programming cycle.
        bool cycling = false;
        Clock::time_point cycleStart{};
        int cycleStep = 0;
    };
    struct Reply {
        std::vector<std::uint8_t> bytes;
        std::chrono::milliseconds delay{0};
        bool endless = false;
        bool twice = false;  // sent again gap after the first copy
        std::chrono::milliseconds gap{0};
        bool flood = false;
        std::vector<std::uint8_t> stream;
    };
    // What a programmer command answers; a refused download step ends download mode.
    struct Outcome {
        std::vector<std::uint8_t> reply;
        bool refused = false;
    };
    // One programmer command: its letters, the argument bytes that follow them
    // and what answers it once they are in (Device.cpp holds the table).
    struct CommandDef {
        std::string_view bytes;  // one or two letters
        std::size_t (*args)(const ChannelSetup&) = nullptr;  // nullptr: none
        Outcome (*answer)(Position& p, Command& c, Clock::time_point now) = nullptr;
        bool isp = false;  // an ISP answers it too; an ICP answers every command
        bool block = false;  // address and length, then the ready byte, data and sum
        bool lastStep = false;  // its answer ends download mode
        bool cutRefused = false;  // refused when the host stops in its middle
    };
    static const CommandDef kCommands[];
    static const CommandDef* FindCommand(std::string_view bytes);
    static bool IsPrefix(std::uint8_t b);  // first of a two-letter command
    static Outcome ProjectName(Position& p, Command& c, Clock::time_point now);
    static Outcome StartCycle(Position& p, Command& c, Clock::time_point now);
    static Outcome Parameters(Position& p, Command& c, Clock::time_point now);
    static Outcome Erase(Position& p, Command& c, Clock::time_point now);
    static Outcome TakeBlock(Position& p, Command& c, bool flash);
    static Outcome WriteBlock(Position& p, Command& c, bool flash);
    static Outcome EndDownload(Position& p, Command& c, Clock::time_point now);

    void MuxByte(std::uint8_t b, Clock::time_point now);
    void ProgByte(int n, std::uint8_t b, Clock::time_point now);
    void Start(int n, const CommandDef& d, Clock::time_point now);
    void Unknown(int n, std::vector<std::uint8_t> bytes, Clock::time_point now);
    void Complete(int n, Clock::time_point now);
    void StartArgs(Position& p, std::size_t need);
    void ResetParser(int n, Clock::time_point now, bool record);
    void Finish(Command c, std::vector<std::uint8_t> reply, Clock::time_point now, bool endsDownload = false);
    void Emit(const std::vector<std::uint8_t>& bytes, Clock::time_point due);
    Reply ApplyFaults(const Command& c, std::vector<std::uint8_t> reply, bool mid);
    void QueueReply(const Command& c, std::vector<std::uint8_t> reply, bool mid, Clock::time_point now,
                    std::vector<std::uint8_t>* recorded);
    static void Accept(Position& p, const std::vector<std::uint8_t>& params);
    static void ResetProject(Position& p);
    void LeaveDownload();
    bool Quiet() const;

    Config config_;
    std::array<Position, 8> pos_;
    int selected_ = 0;
    int lastMarked_ = -1;  // channel of the last status marker sent
    int download_ = -1;  // channel in download mode, -1: none
    Clock::time_point lastHostByte_{};
    int muxState_ = 0;  // 0 normal, 1 after ESC, 2 after ESC R/r/!
    std::uint8_t muxCmd_ = 0;
    std::deque<OutByte> out_;
    std::vector<Fault> faults_;
    bool streaming_ = false;
    bool streamFlood_ = false;  // not paced: the output queue is kept full
    std::vector<std::uint8_t> stream_;
    std::size_t streamPos_ = 0;
    Clock::time_point streamNext_{};
    std::vector<Command> new_;
};

std::uint16_t Sum16(const std::uint8_t* p, std::size_t n);

}  // namespace muxsim::detail
