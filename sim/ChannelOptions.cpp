// Channel setups: parsing, the default bench and the text forms.
#include <cstdio>
#include <cstdlib>

#include "Simulator.h"

namespace muxsim {

int ChannelSetup::VersionValue() const {
    const char a = version[0], b = version[1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return 100 * (a - '0') + 10 * (b - '0');
}

// The stored length is capped at the size of the name buffer, so a nameLength larger than the
// buffer yields the whole buffer instead of reading past its end.
std::string HeldProject::Name() const {
    const std::size_t n = nameLength < name.size() ? nameLength : name.size();
    return std::string(name.begin(), name.begin() + n);
}

// Builds one line of text from left to right: target, download mark, name, then address,
// arguments, reply and note where present. A negative channel means the command is shown as
// addressed to the multiplexer.
std::string Command::ToString() const {
    std::string s;
    char buf[64];
    if (channel >= 0) {
        std::snprintf(buf, sizeof buf, "ch%d ", channel);
        s += buf;
    } else {
        s += "mux ";
    }
    if (downloadMode) s += "dl ";
    s += name;
    // Only these four commands show address and length; for other names the two fields are left
    // out of the text.
    if (name == "uf" || name == "ue" || name == "wf" || name == "we") {
        std::snprintf(buf, sizeof buf, " addr=0x%08X len=%u", address, length);
        s += buf;
    }
    if (!args.empty()) {
        s += " [";
        // At most 24 argument bytes are printed, to keep the line short for large blocks. With 256
        // bytes, the first 24 are followed by " ... 256 bytes", which is the total and not the
        // remainder.
        const std::size_t shown = args.size() < 24 ? args.size() : 24;
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", args[i]);
            s += buf;
        }
        if (shown < args.size()) {
            std::snprintf(buf, sizeof buf, " ... %zu bytes", args.size());
            s += buf;
        }
        s += "]";
    }
    if (!reply.empty()) {
        s += " ->";
        // The same limit of 24 applies to the reply, but a cut is marked only by dots, without the
        // total.
        const std::size_t shown = reply.size() < 24 ? reply.size() : 24;
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(buf, sizeof buf, " %02X", reply[i]);
            s += buf;
        }
        if (shown < reply.size()) s += " ...";
    }
    if (!note.empty()) s += " (" + note + ")";
    return s;
}

namespace {

ChannelSetup Icp(char a, char b, std::uint16_t accu, std::uint16_t volt) {
    ChannelSetup s;
    s.kind = Kind::Icp;
    s.version = {a, b};
    s.accuRaw = accu;
    s.targetVoltage = volt;
    return s;
}

// Accepts plain decimal digits only; the check comes before strtoul because that function would
// also take leading blanks and a sign. Ten characters are enough for 4294967295, and leading zeros
// count towards that limit. On failure *out is left unchanged.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v > max) return false;
    *out = v;
    return true;
}

std::optional<ChannelSetup> Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
}

// An ICP that holds a project.
ChannelSetup Holding(ChannelSetup s, const char* name, std::uint32_t value) {
    s.projectName = name;
    s.projectValue = value;
    return s;
}

}  // namespace

// Every command works here: each ICP has sound memories and holds a project,
// so that Download, Program and Program all can be tried on any of them.
Config DefaultBench() {
    Config c;
    c.channels[0] = Holding(Icp('5', '2', 392, 500), "PUMP1", 1001);
    c.channels[1] = Holding(Icp('6', '0', 371, 330), "BLINKY", 7);
    c.channels[3] = Holding(Icp('6', '2', 400, 498), "SENSOR", 42);
    // Set field by field because Icp() would give the wrong kind; this channel gets no project.
    // Channels 2 and 5 are not assigned and stay as Config creates them.
    c.channels[4].kind = Kind::Isp;
    c.channels[4].version = {'4', '0'};
    c.channels[4].accuRaw = 385;
    c.channels[4].targetVoltage = 500;
    c.channels[6] = Holding(Icp('5', '1', 362, 0), "PUMP1", 1001);
    c.channels[7] = Holding(Icp('5', '6', 380, 450), "SENSOR", 42);
    return c;
}

// The faults an operator meets: an ICP without a project (its programming
// cycle never starts), one whose EEPROM test fails, one whose cycles end in a
// verify error.
Config ErrorsBench() {
    Config c = DefaultBench();
    // Assigning a fresh spec replaces the whole channel, which is what removes the project that
    // DefaultBench put there.
    c.channels[1] = Icp('6', '0', 371, 330);
    c.channels[6] = Icp('5', '1', 360, 0);
    // The middle entry is the EEPROM result, the one that memfail=E clears in ParseSpec.
    c.channels[6].memTest = {1, 0, 1};
    c.channels[6].deviceState = 1;
    // Only the final status changes, so the channel keeps its project; without one its cycle would
    // not start and the error would never show.
    c.channels[7].finalStatus = 5;
    return c;
}

std::optional<Config> NamedBench(const std::string& name) {
    if (name == "default") return DefaultBench();
    if (name == "errors") return ErrorsBench();
    return std::nullopt;
}

std::optional<ChannelSetup> ParseSetup(const std::string& setup, std::string* error) {
    std::string head = setup, opts;
    if (const auto comma = setup.find(','); comma != std::string::npos) {
        head = setup.substr(0, comma);
        opts = setup.substr(comma + 1);
    }
    std::string kind = head, version;
    if (const auto colon = head.find(':'); colon != std::string::npos) {
        kind = head.substr(0, colon);
        version = head.substr(colon + 1);
    }
    ChannelSetup s;
    if (kind == "none") {
        if (!version.empty() || !opts.empty()) return Fail(error, "'none' takes no version or options");
        return s;
    }
    if (kind == "icp") {
        s.kind = Kind::Icp;
        s.version = {'6', '2'};
    } else if (kind == "isp") {
        s.kind = Kind::Isp;
        s.version = {'4', '0'};
    } else {
        return Fail(error, "unknown kind '" + kind + "' (none, isp or icp)");
    }
    if (!version.empty()) {
        // Two characters around a point, as the programmer answers 'V'; they need
        // not be digits, to model a programmer whose answer is no number.
        if (version.size() != 3 || version[1] != '.' || version[0] < 0x21 || version[0] > 0x7E || version[2] < 0x21 ||
            version[2] > 0x7E)
            return Fail(error, "version '" + version + "' is not of the form 5.2");
        s.version = {version[0], version[2]};
    }
    while (!opts.empty()) {
        std::string opt = opts;
        opts.clear();
        if (const auto comma = opt.find(','); comma != std::string::npos) {
            opts = opt.substr(comma + 1);
            opt = opt.substr(0, comma);
        }
        const auto eq = opt.find('=');
        if (eq == std::string::npos) return Fail(error, "option '" + opt + "' needs a value (key=value)");
        const std::string key = opt.substr(0, eq), val = opt.substr(eq + 1);
        unsigned long n = 0;
        if (key == "memfail") {
            if (val.empty()) return Fail(error, "memfail needs one or more of F, E, P");
            for (char c : val) {
                if (c == 'F')
                    s.memTest[0] = 0;
                else if (c == 'E')
                    s.memTest[1] = 0;
                else if (c == 'P')
                    s.memTest[2] = 0;
                else
                    return Fail(error, "memfail takes the letters F, E and P");
            }
        } else if (key == "accu") {
            if (!ParseUnsigned(val, 65535, &n)) return Fail(error, "accu must be 0..65535");
            s.accuRaw = static_cast<std::uint16_t>(n);
        } else if (key == "volt") {
            if (!ParseUnsigned(val, 65535, &n)) return Fail(error, "volt must be 0..65535 (10 mV)");
            s.targetVoltage = static_cast<std::uint16_t>(n);
        } else if (key == "state") {
            if (!ParseUnsigned(val, 255, &n)) return Fail(error, "state must be 0..255");
            s.deviceState = static_cast<std::uint8_t>(n);
        } else if (key == "final") {
            if (!ParseUnsigned(val, 5, &n)) return Fail(error, "final must be 0..5");
            s.finalStatus = static_cast<std::uint8_t>(n);
        } else if (key == "cycle") {
            if (!ParseUnsigned(val, 600000, &n) || n == 0) return Fail(error, "cycle must be 1..600000 ms");
            s.cycleMs = static_cast<int>(n);
        } else if (key == "presence") {
            if (val.size() != 1) return Fail(error, "presence takes one character");
            s.presenceReply = static_cast<std::uint8_t>(val[0]);
        } else if (key == "project") {
            if (val.empty() || val.size() > 15) return Fail(error, "project name must have 1..15 characters");
            s.projectName = val;
        } else if (key == "value") {
            if (!ParseUnsigned(val, 0xFFFFFFFFul, &n)) return Fail(error, "value must be 0..4294967295");
            s.projectValue = static_cast<std::uint32_t>(n);
        } else {
            return Fail(error, "unknown option '" + key + "'");
        }
    }
    return s;
}

}  // namespace muxsim
