/*
 * Turns bytes from the host into commands for eight programmer positions and queues their answers
 * with due times. A multiplexer layer takes out the ESC sequences and routes other bytes to the
 * position in download mode or else to the selected one, where a parser collects a command and its
 * arguments for the table. Replies pass the fault list and the latency setting on their way into
 * one shared output queue. Tick does the work that no host byte triggers, and NextTick says when
 * it is needed. A project download must run in order: parameters open a session, blocks fill the
 * images, the end command makes the project present.
 */
#include "Device.h"

#include <algorithm>

#include "ParamLayout.h"

namespace muxsim::detail {

namespace {

// Goes out between the length and the data of a block command, from an ICP position only.
constexpr std::uint8_t kMidByte = kBlockReady;
constexpr std::uint8_t kOptionReply[2] = {'O', 'K'};
// Fractions of the cycle at which its status bytes come.
constexpr double kStepAt[4] = {0.10, 0.40, 0.75, 1.0};

// The top byte is cast before its shift because a value of 0x80 or more would run into the sign
// bit of an int; the other three cannot. Four bytes must be readable at p. Example: 00 04 00 00
// gives 1024.
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::vector<std::uint8_t> Chars(const std::array<char, 2>& c) {
    return {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1])};
}
std::vector<std::uint8_t> Word(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

// Argument counts.
template <std::size_t N>
std::size_t Fixed(const ChannelSetup&) {
    // The setup is ignored, but the parameter keeps the signature equal to the counts below that
    // depend on it, so one table field can hold either.
    return N;
}
// The parameter block in the layout of the firmware version, then its sum.
std::size_t ParameterBlock(const ChannelSetup& s) { return LayoutFor(s.VersionValue()).length + 2; }
// From version 5.2 on the end of a download carries the 16-bit total of the Flash image.
std::size_t DownloadTotal(const ChannelSetup& s) { return s.VersionValue() > 510 ? 2 : 0; }

}  // namespace

// Every programmer command, once. A command is complete when its arguments
// are in; the position then answers it, unless it is empty or an ISP that
// lacks the command (no reply either way).
const Device::CommandDef Device::kCommands[] = {
    // Probe and queries.
    {.bytes = "p",
     .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{{p.setup.presenceReply}}; },
     .isp = true},
    {.bytes = "V",
     .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{Chars(p.setup.version)}; },
     .isp = true},
    {.bytes = "v",
     .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{Chars(p.setup.vReply)}; },
     .isp = true},
    {.bytes = "a",
     .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{{p.setup.aReply}}; },
     .isp = true},
    {.bytes = "b",
     .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{{p.setup.deviceState}}; },
     .isp = true},
    {.bytes = "YA",
     .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{Word(p.setup.accuRaw)}; },
     .isp = true},
    {.bytes = "YT",
     .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{Word(p.setup.targetVoltage)}; },
     .isp = true},
    {.bytes = "uF", .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{{p.setup.memTest[0]}}; }},
    {.bytes = "uE", .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{{p.setup.memTest[1]}}; }},
    {.bytes = "uP", .answer = [](Position& p, Command&, Clock::time_point) { return Outcome{{p.setup.memTest[2]}}; }},
    {.bytes = "uN", .answer = &Device::ProjectName},
    {.bytes = "A", .answer = &Device::StartCycle},
    // Downloads.
    {.bytes = "U", .args = ParameterBlock, .answer = &Device::Parameters, .cutRefused = true},
    {.bytes = "t",
     .args = Fixed<1>,
     .answer =
         [](Position&, Command&, Clock::time_point) {
             // The argument byte is taken off the line but has no influence on the answer.
             return Outcome{{kOptionReply[0], kOptionReply[1]}};
         }},
    {.bytes = "uc", .answer = &Device::Erase},
    {.bytes = "uf",
     .args = Fixed<6>,
     .answer = [](Position& p, Command& c, Clock::time_point) { return TakeBlock(p, c, true); },
     .block = true,
     .cutRefused = true},
    {.bytes = "ue",
     .args = Fixed<6>,
     .answer = [](Position& p, Command& c, Clock::time_point) { return TakeBlock(p, c, false); },
     .block = true,
     .cutRefused = true},
    {.bytes = "wf",
     .answer = [](Position& p, Command& c, Clock::time_point) { return WriteBlock(p, c, true); },
     .lastStep = true},
    {.bytes = "we",
     .answer = [](Position& p, Command& c, Clock::time_point) { return WriteBlock(p, c, false); },
     .lastStep = true},
    {.bytes = "ux", .args = DownloadTotal, .answer = &Device::EndDownload, .lastStep = true, .cutRefused = true},
};

// Matches the whole name, case included, so "u" alone finds nothing although "uf" exists. The
// result points into the static table and stays valid, which lets a position keep it while its
// arguments come in.
const Device::CommandDef* Device::FindCommand(std::string_view bytes) {
    for (const CommandDef& d : kCommands)
        if (d.bytes == bytes) return &d;
    return nullptr;
}

// True for 'Y', 'u' and 'w' with the present table. The parser looks for a complete command first,
// so a new one-letter command with one of these letters would hide the two-letter commands behind
// it.
bool Device::IsPrefix(std::uint8_t b) {
    for (const CommandDef& d : kCommands)
        if (d.bytes.size() == 2 && static_cast<std::uint8_t>(d.bytes[0]) == b) return true;
    return false;
}

// The sum is taken modulo 65536: 300 bytes of 0xFF add up to 76500 and give 10964. No bytes give
// 0.
std::uint16_t Sum16(const std::uint8_t* p, std::size_t n) {
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < n; ++i) s += p[i];
    return static_cast<std::uint16_t>(s);
}

Device::Device(const Config& config) : config_(config) {
    for (int n = 0; n < 8; ++n) {
        pos_[n].setup = config_.channels[n];
        ResetProject(pos_[n]);
    }
}

// Builds the held project from the setup alone, so whatever was downloaded is dropped. An empty
// name means that the position holds no project. Longer names are cut: 20 characters are stored as
// the first 15 with a length of 15.
void Device::ResetProject(Position& p) {
    p.project = HeldProject{};
    const std::string& name = p.setup.projectName;
    if (!name.empty()) {
        p.project.present = true;
        p.project.nameLength = static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), 15));
        std::copy_n(name.begin(), p.project.nameLength, p.project.name.begin());
        p.project.value = p.setup.projectValue;
    }
}

// Drops all work in progress on the position, without a record of a half-received command and
// without an answer to it. The channel selection, download mode and bytes already queued for
// output stay as they are. The index must be 0 to 7.
void Device::SetChannel(int n, const ChannelSetup& setup) {
    Position& p = pos_[n];
    p.setup = setup;
    p.st = St::Idle;
    p.args.clear();
    p.cmd.clear();
    p.def = nullptr;
    p.blockData = false;
    p.mid.clear();
    p.staged.reset();
    p.session = false;
    p.cycling = false;
    ResetProject(p);
}

void Device::Receive(std::uint8_t b, Clock::time_point now) { MuxByte(b, now); }

void Device::MuxByte(std::uint8_t b, Clock::time_point now) {
    // Set for every byte, those of multiplexer sequences included. Tick measures from here both
    // the idle end of download mode and the short pause before status bytes.
    lastHostByte_ = now;
    if (muxState_ == 1) {
        muxState_ = 0;
        Command c;
        c.time = now;
        if (b == 'p') {
            c.name = "ESC p";
            Finish(std::move(c), {config_.muxReply}, now);
        } else if (b >= '0' && b <= '7') {
            // Selecting sends no reply and does not touch the parser of the channel left behind: a
            // half-received command waits there for more bytes or for its time-out.
            selected_ = b - '0';
            c.name = "ESC d";
            c.args = {b};
            Finish(std::move(c), {}, now);
        } else if (b == 'R' || b == 'r' || b == '!') {
            // The channel digit comes with the next byte, so the letter has to be kept until then.
            muxCmd_ = b;
            muxState_ = 2;
        } else {
            c.name = "ESC ?";
            c.args = {b};
            c.note = "unknown";
            Finish(std::move(c), {}, now);
        }
        return;
    }
    if (muxState_ == 2) {
        muxState_ = 0;
        Command c;
        c.time = now;
        c.name = std::string("ESC ") + static_cast<char>(muxCmd_);
        c.args = {b};
        // The bad byte is used up by the sequence and only recorded; it never reaches a programmer
        // as a command.
        if (b < '0' || b > '7') {
            c.note = "bad channel";
            Finish(std::move(c), {}, now);
            return;
        }
        const int n = b - '0';
        // A pulse of the channel line restarts the programmer; entering download
        // mode starts a new download session.
        ResetParser(n, now, true);
        // From here on plain bytes go to this channel whatever selected_ says, and selected_
        // applies again once download mode ends. Dropping the session and the staged block makes
        // the host send new parameters before project blocks count as such.
        if (muxCmd_ == '!') {
            download_ = n;
            pos_[n].session = false;
            pos_[n].staged.reset();
        }
        Finish(std::move(c), {}, now);
        return;
    }
    // Outside download mode ESC starts a sequence even among the arguments of a command, so data
    // that contains this byte gets through whole only in download mode.
    if (b == kEsc) {
        if (download_ >= 0) {
            if (pos_[download_].st != St::Idle) {
                ProgByte(download_, b, now);  // raw data inside a download command
                return;
            }
            // ESC between download commands: without modem lines this is how the
            // host comes back to the multiplexer after a download that stopped early.
            LeaveDownload();
        }
        muxState_ = 1;
        return;
    }
    ProgByte(download_ >= 0 ? download_ : selected_, b, now);
}

void Device::StartArgs(Position& p, std::size_t need) {
    p.st = St::Args;
    p.need = need;
}

// With record set, a command cut off in its middle is logged as incomplete, but nothing is sent.
// Callers that pass false build their own record and must copy the command, arguments and mid
// bytes first, since all three are cleared here. The session and a staged block survive.
void Device::ResetParser(int n, Clock::time_point now, bool record) {
    Position& p = pos_[n];
    if (record && p.st != St::Idle) {
        Command c;
        c.time = now;
        c.channel = n;
        c.name = p.cmd;
        c.args = p.args;
        c.reply = p.mid;
        c.downloadMode = download_ == n;
        c.note = "incomplete";
        new_.push_back(std::move(c));
    }
    p.st = St::Idle;
    p.cmd.clear();
    p.def = nullptr;
    p.args.clear();
    p.need = 0;
    p.blockData = false;
    p.mid.clear();
}

void Device::ProgByte(int n, std::uint8_t b, Clock::time_point now) {
    Position& p = pos_[n];
    // Restarts the time-out of this position, which therefore limits the pause between bytes and
    // not the length of the whole command.
    p.lastByte = now;
    switch (p.st) {
        case St::Idle:
            // Example: 'u' is no command but a prefix, so the state becomes Sub; 'f' then
            // completes "uf", and Start waits for its six argument bytes.
            p.cmd.assign(1, static_cast<char>(b));
            p.args.clear();
            if (const CommandDef* d = FindCommand(p.cmd))
                Start(n, *d, now);
            else if (IsPrefix(b))
                p.st = St::Sub;
            else
                Unknown(n, {b}, now);
            break;
        case St::Sub:
            p.cmd.push_back(static_cast<char>(b));
            // Has to come before Start, which may move the state on to Args; set afterwards, it
            // would lose the arguments.
            p.st = St::Idle;
            if (const CommandDef* d = FindCommand(p.cmd))
                Start(n, *d, now);
            else
                Unknown(n, std::vector<std::uint8_t>(p.cmd.begin(), p.cmd.end()), now);
            break;
        case St::Args:
            p.args.push_back(b);
            if (p.args.size() >= p.need) Complete(n, now);
            break;
    }
}

void Device::Start(int n, const CommandDef& d, Clock::time_point now) {
    Position& p = pos_[n];
    p.def = &d;
    p.blockData = false;
    // The count can depend on the setup and can be zero: 'ux' completes at once on a position
    // whose version sends no total.
    const std::size_t need = d.args ? d.args(p.setup) : 0;
    if (need == 0)
        Complete(n, now);
    else
        StartArgs(p, need);
}

// Goes straight into the record instead of through Finish, so no reply is queued and no fault can
// match it.
void Device::Unknown(int n, std::vector<std::uint8_t> bytes, Clock::time_point now) {
    Command c;
    c.time = now;
    c.channel = n;
    c.name = "?";
    c.args = std::move(bytes);
    c.downloadMode = download_ == n;
    c.note = "unknown";
    pos_[n].cmd.clear();
    new_.push_back(std::move(c));
}

// Called when the expected number of argument bytes is in, which happens twice for a block
// command: after address and length, and again after data and sum. Only the second call answers
// the command.
void Device::Complete(int n, Clock::time_point now) {
    Position& p = pos_[n];
    const CommandDef& d = *p.def;
    const Kind kind = p.setup.kind;

    Command c;
    c.time = now;
    c.channel = n;
    c.name = p.cmd;
    c.args = p.args;
    c.downloadMode = download_ == n;

    // The length read here decides how much more to collect. Length bytes 00 04 mean 1024, so need
    // becomes 6 + 1024 + 2 = 1032; a length of 0 still waits for the two sum bytes. The state
    // stays Args, and blockData keeps the next call out of this branch.
    if (d.block && !p.blockData) {
        // Address and length are in: ask for the data.
        const std::uint16_t len = Le16(&p.args[4]);
        p.blockData = true;
        p.need = p.args.size() + static_cast<std::size_t>(len) + 2;
        p.mid.clear();
        // Queued without Finish because the command is not complete and must not be recorded yet.
        // Other kinds of position send no ready byte, but their data is still collected so that it
        // is not parsed as commands.
        if (kind == Kind::Icp) QueueReply(c, {kMidByte}, true, now, &p.mid);
        return;
    }
    // The mid byte becomes the start of the recorded reply and has to be saved before the parser
    // is cleared. The reference d stays good after the reset, as it refers to the static table and
    // not to the position.
    c.reply = p.mid;
    ResetParser(n, now, false);

    if (kind == Kind::None || (kind == Kind::Isp && !d.isp)) {
        c.note = kind == Kind::None ? "absent" : "unsupported";
        new_.push_back(std::move(c));
        return;
    }
    Outcome o = d.answer(p, c, now);
    // A refusal or a last step ends download mode only if this position is the one in it; the same
    // command on a merely selected channel changes nothing there.
    const bool ends = download_ == n && (o.refused || d.lastStep);
    Finish(std::move(c), std::move(o.reply), now, ends);
}

Device::Outcome Device::ProjectName(Position& p, Command&, Clock::time_point) {
    // Length byte, the 15 name bytes, the 32-bit value.
    const HeldProject& pr = p.project;
    Outcome o;
    // The value follows the name with its low byte first: 0x01020304 goes out as 04 03 02 01.
    o.reply.resize(1 + pr.name.size() + 4);
    o.reply[0] = pr.nameLength;
    std::copy(pr.name.begin(), pr.name.end(), o.reply.begin() + 1);
    for (std::size_t i = 0; i < 4; ++i)
        o.reply[1 + pr.name.size() + i] = static_cast<std::uint8_t>(pr.value >> (8 * i));
    return o;
}

Device::Outcome Device::StartCycle(Position& p, Command& c, Clock::time_point now) {
    // No reply: the cycle's status bytes come later, behind channel markers.
    if (p.project.present) {
        // A second start during a cycle begins again at step 0. Tick sends the status bytes from
        // these three fields.
        p.cycling = true;
        p.cycleStart = now;
        p.cycleStep = 0;
    } else {
        c.note = "no project";
    }
    return {};
}

// The note doubles as the failure flag: any text in it means refusal. Accept runs only after the
// sum and both lengths have passed, so a refused block leaves the held project as it was. The
// argument count came from the same layout, so the sum lies directly behind the parameters.
Device::Outcome Device::Parameters(Position& p, Command& c, Clock::time_point) {
    const ChannelSetup& s = p.setup;
    const ParamLayout lay = LayoutFor(s.VersionValue());
    const std::uint8_t* params = c.args.data();
    const std::uint16_t sum = Le16(params + lay.length);
    c.length = static_cast<std::uint32_t>(lay.length);
    if (Sum16(params, lay.length) != sum) {
        c.note = "bad sum";
    } else if (Le32(params + lay.flashLengthOff) > s.flashCapacity ||
               Le16(params + lay.eepromLengthOff) > s.eepromCapacity) {
        c.note = "bad length";
    } else {
        Accept(p, std::vector<std::uint8_t>(params, params + lay.length));
    }
    const bool refused = !c.note.empty();
    return {{refused ? kRefuse : kCr}, refused};
}

Device::Outcome Device::Erase(Position& p, Command&, Clock::time_point) {
    // Erase the project memory; the images are blank until blocks come.
    HeldProject& pr = p.project;
    // Without this flag 'A' starts no cycle; an accepted 'ux' sets it again. The blank images take
    // the lengths of the last announced project, not the capacity of the device.
    pr.present = false;
    pr.flash.assign(pr.flashLength, 0xFF);
    pr.eeprom.assign(pr.eepromLength, 0xFF);
    return {{kCr}};
}

// The arguments are four address bytes, two length bytes, the data and a 16-bit sum over the data
// alone; Complete has collected exactly that many. An open session decides whether the block goes
// directly into the project image or is staged for a separate write command.
Device::Outcome Device::TakeBlock(Position& p, Command& c, bool flash) {
    const ChannelSetup& s = p.setup;
    HeldProject& pr = p.project;
    const std::uint32_t addr = Le32(&c.args[0]);
    const std::uint16_t len = Le16(&c.args[4]);
    const std::uint8_t* data = &c.args[6];
    c.address = addr;
    c.length = len;
    if (Sum16(data, len) != Le16(data + len)) {
        c.note = "bad sum";
    } else if (p.session) {
        // Part of a project download: the block must fit the announced image.
        if (flash) {
            // Flash comes in blocks of 1024 with a shorter last one. For an image of 2500 bytes,
            // the blocks at 0 and 1024 must be full and the one at 2048 must have 452 bytes; any
            // other length or address is refused.
            if (!pr.flashPresent)
                c.note = "no image";
            else if (addr % 1024 != 0 || addr >= pr.flashLength)
                c.note = "bad address";
            else if (len != std::min<std::uint32_t>(1024, pr.flashLength - addr))
                c.note = "bad length";
        } else {
            // The EEPROM image comes as a single block from address 0 with its full announced
            // length.
            if (!pr.eepromPresent)
                c.note = "no image";
            else if (addr != 0)
                c.note = "bad address";
            else if (len == 0 || len != pr.eepromLength)
                c.note = "bad length";
        }
        if (c.note.empty()) {
            std::vector<std::uint8_t>& img = flash ? pr.flash : pr.eeprom;
            if (img.size() < addr + len) img.resize(addr + len, 0xFF);
            std::copy_n(data, len, img.begin() + addr);
        }
    } else {
        // A single block, written on 'w'.
        const std::uint32_t cap = flash ? s.flashCapacity : s.eepromCapacity;
        // Comparing with cap - addr avoids an overflow of addr + len, and the test of addr before
        // it keeps the subtraction from wrapping. With a capacity of 1000 and address 900, 100
        // bytes pass and 101 are refused.
        if (len == 0)
            c.note = "bad length";
        else if (addr > cap || len > cap - addr)
            c.note = "bad address";
        if (c.note.empty()) p.staged = Block{flash, addr, std::vector<std::uint8_t>(data, data + len)};
    }
    const bool refused = !c.note.empty();
    return {{refused ? kRefuse : kCr}, refused};
}

// The letter must match the staged block: 'uf' followed by 'we' is refused. The image grows as
// needed with 0xFF in the gap, so 4 bytes at address 16 of an empty image give 20 bytes, the first
// 16 blank.
Device::Outcome Device::WriteBlock(Position& p, Command& c, bool flash) {
    Outcome o;
    if (p.staged && p.staged->flash == flash) {
        std::vector<std::uint8_t>& img = flash ? p.project.flash : p.project.eeprom;
        const Block& bl = *p.staged;
        c.address = bl.address;
        c.length = static_cast<std::uint32_t>(bl.data.size());
        if (img.size() < bl.address + bl.data.size()) img.resize(bl.address + bl.data.size(), 0xFF);
        std::copy(bl.data.begin(), bl.data.end(), img.begin() + bl.address);
        o.reply = {kAck};
    } else {
        c.note = "no block";
        o = {{kRefuse}, true};
    }
    // Done on both paths, so a staged block is used up by one write command, matching or not. It
    // must follow the copy, because bl refers into the staged block.
    p.staged.reset();
    return o;
}

// Closes a project download and is refused unless parameters were accepted in this session. Where
// the version sends a total, it covers the announced flash length only: EEPROM is left out, bytes
// that no block wrote count as 0xFF, and without a flash image the expected total is 0.
Device::Outcome Device::EndDownload(Position& p, Command& c, Clock::time_point) {
    HeldProject& pr = p.project;
    if (!p.session) {
        c.note = "no parameters";
    } else if (DownloadTotal(p.setup) > 0) {
        const std::uint16_t total = Le16(&c.args[0]);
        std::uint16_t expect = 0;
        if (pr.flashPresent) {
            if (pr.flash.size() < pr.flashLength) pr.flash.resize(pr.flashLength, 0xFF);
            expect = Sum16(pr.flash.data(), pr.flashLength);
        }
        if (total != expect) c.note = "bad total";
    }
    const bool refused = !c.note.empty();
    // The project becomes usable for 'A' only here, after parameters, blocks and total have gone
    // through.
    if (!refused) pr.present = true;
    return {{refused ? kRefuse : kCr}, refused};
}

// Expects a full parameter block whose lengths have been checked against the capacities, since the
// images are allocated from them. It replaces the old project at once, but the new one is not
// present until the download ends.
void Device::Accept(Position& p, const std::vector<std::uint8_t>& params) {
    const ParamLayout lay = LayoutFor(p.setup.VersionValue());
    HeldProject& pr = p.project;
    pr.present = false;
    pr.parameters = params;
    pr.nameLength = 0;
    pr.name.fill(0);
    pr.value = 0;
    // A negative offset marks a field that the layout of this version does not have; the name then
    // stays blank and, below, the value 0.
    if (lay.nameOff >= 0) {
        pr.nameLength = params[lay.nameOff];
        std::copy_n(params.begin() + lay.nameOff + 1, lay.nameBytes, pr.name.begin());
    }
    if (lay.valueOff >= 0) pr.value = Le32(&params[lay.valueOff]);
    pr.flashPresent = params[lay.flashPresentOff] != 0;
    pr.eepromPresent = params[lay.eepromPresentOff] != 0;
    pr.eepromLength = Le16(&params[lay.eepromLengthOff]);
    pr.flashLength = Le32(&params[lay.flashLengthOff]);
    pr.flash.assign(pr.flashLength, 0xFF);
    pr.eeprom.assign(pr.eepromLength, 0xFF);
    p.session = true;
}

// Ending the session makes later blocks count as single staged ones. What was already written to
// the images stays, and a call outside download mode does nothing.
void Device::LeaveDownload() {
    if (download_ >= 0) pos_[download_].session = false;
    download_ = -1;
}

// The reply is queued first because that fills c.reply with the bytes really sent, faults
// included; only then may the command move into the record.
void Device::Finish(Command c, std::vector<std::uint8_t> reply, Clock::time_point now, bool endsDownload) {
    QueueReply(c, std::move(reply), false, now, &c.reply);
    new_.push_back(std::move(c));
    if (endsDownload) LeaveDownload();
}

// Faults apply in the order they were injected, each to the result of those before it. The mid
// flag separates faults meant for the ready byte of a block from those for the final reply.
Device::Reply Device::ApplyFaults(const Command& c, std::vector<std::uint8_t> reply, bool mid) {
    Reply r;
    r.bytes = std::move(reply);
    for (auto it = faults_.begin(); it != faults_.end();) {
        Fault& f = *it;
        const bool named = !f.command.empty();
        // A fault with a command name also matches when there is no reply to change, while a
        // nameless one needs bytes: once a NoReply fault has emptied the reply, later nameless
        // faults pass it by. A negative channel matches every channel.
        const bool match = (named ? f.command == c.name : !r.bytes.empty()) &&
                           (f.channel < 0 || f.channel == c.channel) && f.midReply == mid;
        if (!match) {
            ++it;
            continue;
        }
        // Only matching replies use up the skip count. With skip 2 and count 1, the first two go
        // out unchanged, the third is altered and the fault is removed.
        if (f.skip > 0) {
            --f.skip;
            ++it;
            continue;
        }
        switch (f.type) {
            case Fault::Type::NoReply: r.bytes.clear(); break;
            case Fault::Type::WrongReply: r.bytes = f.bytes.empty() ? std::vector<std::uint8_t>{'?'} : f.bytes; break;
            case Fault::Type::LateReply: r.delay += std::chrono::milliseconds(f.delayMs); break;
            case Fault::Type::Garbage: {
                std::vector<std::uint8_t> g =
                    f.bytes.empty() ? std::vector<std::uint8_t>{0x00, 0xA5, 'x', '#'} : f.bytes;
                r.bytes.insert(r.bytes.begin(), g.begin(), g.end());
                break;
            }
            case Fault::Type::DuplicateReply:
                r.twice = true;
                r.gap = std::chrono::milliseconds(f.gapMs);
                break;
            case Fault::Type::EndlessStream:
                r.endless = true;
                r.flood = f.flood;
                r.stream = f.bytes.empty() ? std::vector<std::uint8_t>{'x'} : f.bytes;
                break;
        }
        // A count of 0 never runs out, so such a fault stays until ClearFaults. Erasing returns
        // the next element, hence no increment on that path.
        if (f.count > 0 && --f.count == 0)
            it = faults_.erase(it);
        else
            ++it;
    }
    return r;
}

void Device::QueueReply(const Command& c, std::vector<std::uint8_t> reply, bool mid, Clock::time_point now,
                        std::vector<std::uint8_t>* recorded) {
    Reply r = ApplyFaults(c, std::move(reply), mid);
    Clock::time_point start = now;
    if (!r.bytes.empty()) {
        auto latency = config_.replyLatencyMs.find(c.name);
        if (latency == config_.replyLatencyMs.end()) latency = config_.replyLatencyMs.find("");
        if (latency != config_.replyLatencyMs.end()) {
            // A programmer works on one command at a time: it answers this one
            // its latency after the answer before it has gone out.
            if (!out_.empty()) start = std::max(start, out_.back().due);
            // Latency adds to the delay of a fault. With the last queued byte due at 30 ms, a
            // command at 25 ms, a latency of 10 ms and a fault delay of 5 ms, the reply is due at
            // 45 ms.
            r.delay += std::chrono::milliseconds(latency->second);
        }
    }
    Emit(r.bytes, start + r.delay);
    // Appends rather than assigns, so the mid byte already in a block command's record stays in
    // front of the final reply.
    recorded->insert(recorded->end(), r.bytes.begin(), r.bytes.end());
    if (r.twice) {
        Emit(r.bytes, start + r.delay + r.gap);
        recorded->insert(recorded->end(), r.bytes.begin(), r.bytes.end());
    }
    if (r.endless) {
        // Replaces any stream already running and starts from the command's time plus the delay,
        // without waiting for queued output.
        streaming_ = true;
        streamFlood_ = r.flood;
        stream_ = r.stream;
        streamPos_ = 0;
        streamNext_ = now + r.delay;
    }
}

// The bytes of one call share one due time, raised if needed to that of the byte queued before
// them: a byte wanted at 10 ms behind one due at 30 ms is due at 30 ms. So no reply overtakes an
// earlier one.
void Device::Emit(const std::vector<std::uint8_t>& bytes, Clock::time_point due) {
    for (std::uint8_t b : bytes) {
        Clock::time_point d = due;
        if (!out_.empty()) d = std::max(d, out_.back().due);
        out_.push_back({d, b});
    }
}

// Garbage and endless streams without a command name act at once and ignore channel, skip and
// count. Every other fault waits in the list for a matching reply.
void Device::InjectFault(const Fault& f, Clock::time_point now) {
    if (f.command.empty() && f.type == Fault::Type::Garbage) {
        Emit(f.bytes.empty() ? std::vector<std::uint8_t>{0x00, 0xA5, 'x', '#'} : f.bytes, now);
        return;
    }
    if (f.command.empty() && f.type == Fault::Type::EndlessStream) {
        streaming_ = true;
        streamFlood_ = f.flood;
        stream_ = f.bytes.empty() ? std::vector<std::uint8_t>{'x'} : f.bytes;
        streamPos_ = 0;
        streamNext_ = now;
        return;
    }
    faults_.push_back(f);
}

void Device::ClearFaults() {
    faults_.clear();
    // Stops new stream bytes; those already in the output queue still go out.
    streaming_ = false;
}

bool Device::Quiet() const {
    // Status bytes never split a reply or a command; download mode holds them.
    if (download_ >= 0 || muxState_ != 0 || pos_[selected_].st != St::Idle) return false;
    return true;
}

// The time-outs come first because they return positions to Idle and may end download mode, which
// can let status bytes out in the same call.
void Device::Tick(Clock::time_point now) {
    const auto timeout = std::chrono::milliseconds(config_.blockTimeoutMs);
    for (int n = 0; n < 8; ++n) {
        Position& p = pos_[n];
        if (p.st == St::Idle || now - p.lastByte < timeout) continue;
        // The host stopped in the middle of a command: a download step is refused.
        const bool refuse = p.def && p.def->cutRefused && p.setup.kind == Kind::Icp;
        const std::vector<std::uint8_t> mid = p.mid;
        Command c;
        c.time = now;
        c.channel = n;
        c.name = p.cmd;
        c.args = p.args;
        c.reply = mid;
        c.downloadMode = download_ == n;
        c.note = "incomplete";
        // Passes false because the command was already copied above; otherwise it would be
        // recorded twice.
        ResetParser(n, now, false);
        Finish(std::move(c), refuse ? std::vector<std::uint8_t>{kRefuse} : std::vector<std::uint8_t>{}, now,
               download_ == n);
    }

    if (download_ >= 0 && pos_[download_].st == St::Idle &&
        now - lastHostByte_ >= std::chrono::milliseconds(config_.downloadIdleMs))
        LeaveDownload();

    // Status bytes of programming cycles, the earliest first. A host that has
    // just sent a byte may be in the middle of a channel selection and its
    // command: the bytes wait a little, so that they never come between a
    // command and its reply.
    const bool lateOutput = !out_.empty() && out_.back().due > now;
    // Both flags can be taken once before the loop: the status bytes it queues are due now and
    // cannot make the output late, so several overdue ones may leave in one call.
    const bool hostSending = now - lastHostByte_ < std::chrono::milliseconds(5);
    while (Quiet() && !lateOutput && !hostSending) {
        int best = -1;
        Clock::time_point bestDue{};
        for (int n = 0; n < 8; ++n) {
            const Position& p = pos_[n];
            if (!p.cycling) continue;
            // For a cycle of 2000 ms the four status bytes are due 200, 800, 1500 and 2000 ms
            // after the start.
            const auto due =
                p.cycleStart + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::milli>(p.setup.cycleMs * kStepAt[p.cycleStep]));
            // The strict comparison lets the lower channel go first when two are due at the same
            // time.
            if (due <= now && (best < 0 || due < bestDue)) {
                best = n;
                bestDue = due;
            }
        }
        if (best < 0) break;
        Position& p = pos_[best];
        static constexpr std::uint8_t kSteps[3] = {'c', 'F', 'E'};
        const std::uint8_t status = p.cycleStep < 3 ? kSteps[p.cycleStep] : p.setup.finalStatus;
        // With markOnChange, channel 3 sends ESC '3' 'c' and then just 'F', unless another channel
        // was marked in between; without it, every status byte has its marker.
        if (config_.markOnChange && lastMarked_ == best) {
            Emit({status}, now);
        } else {
            Emit({kEsc, static_cast<std::uint8_t>('0' + best), status}, now);
            lastMarked_ = best;
        }
        // Must end the cycle at step 4, since kStepAt has no entry for it and the next pass would
        // read one.
        if (++p.cycleStep == 4) p.cycling = false;
    }

    // The test for an empty stream protects the modulo below from a division by zero.
    if (streaming_ && !stream_.empty()) {
        if (streamFlood_ || streamNext_ + std::chrono::milliseconds(50) < now)
            streamNext_ = now;  // no flood after a stall, unless asked for
        // Paced output catches up by one character time per byte, about 10 bytes after a pause of
        // 2 ms. The queue limit is what ends the loop for a flood, and NextTick uses the same
        // number.
        while ((streamFlood_ || streamNext_ <= now) && out_.size() < 4096) {
            out_.push_back({now, stream_[streamPos_++ % stream_.size()]});
            streamNext_ += kCharTime;
        }
    }
}

// Repeats the deadlines that Tick acts on, so a new one there needs its counterpart here or it
// will be served late. An empty result means that nothing is scheduled.
std::optional<Clock::time_point> Device::NextTick(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto take = [&](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    const auto timeout = std::chrono::milliseconds(config_.blockTimeoutMs);
    if (download_ >= 0 && pos_[download_].st == St::Idle)
        take(lastHostByte_ + std::chrono::milliseconds(config_.downloadIdleMs));
    for (const Position& p : pos_) {
        if (p.st != St::Idle) take(p.lastByte + timeout);
        if (p.cycling) {
            auto due =
                p.cycleStart + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::milli>(p.setup.cycleMs * kStepAt[p.cycleStep]));
            // A status byte held back by a command in progress is retried shortly,
            // not in a tight loop.
            if (due <= now) due = now + std::chrono::milliseconds(20);
            take(due);
        }
    }
    // A full queue waits for the reader (the runner polls for it), not for a tick.
    if (streaming_ && out_.size() < 4096)
        take(std::max(streamNext_, now + std::chrono::milliseconds(2)));  // in small bursts
    return next;
}

// Download mode and half-received commands do not count as activity here.
bool Device::Idle() const {
    if (streaming_ || !out_.empty()) return false;
    for (const Position& p : pos_)
        if (p.cycling) return false;
    return true;
}

// The swap leaves the list empty, so each record is handed out once, including those of unknown,
// refused and incomplete commands.
std::vector<Command> Device::TakeNew() {
    std::vector<Command> v;
    v.swap(new_);
    return v;
}

}  // namespace muxsim::detail
