/*
 * Turns a port name into an open device and supplies the default bulk read for devices. OpenPort
 * takes the test hook if one is set, otherwise resolves the name and hands the path to OpenTty.
 * The hook is the one piece of shared state, and g_hookMutex guards it.
 */
#include "comm/Comm.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace comm {

namespace detail {
int OpenTty(const std::string& path, std::shared_ptr<Device>& out);
}

namespace {

std::mutex g_hookMutex;
OpenHook g_hook;

// "COM<n>" with n a decimal number >= 1, in any case.
bool ParseComNumber(const std::string& name, unsigned& n) {
    if (name.size() < 4) return false;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
    }
    unsigned value = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        value = value * 10 + static_cast<unsigned>(name[i] - '0');
        // Checked after each digit, so value never exceeds 1000009 and a long digit string cannot
        // wrap round to a valid number.
        if (value > 100000) return false;
    }
    if (value == 0) return false;
    n = value;
    return true;
}

}  // namespace

std::string ResolvePortName(const std::string& name) {
    unsigned n = 0;
    if (!ParseComNumber(name, n)) return name;
    const std::string var = "CHANLINK_COM" + std::to_string(n);
    if (const char* path = std::getenv(var.c_str()); path != nullptr && *path != '\0') return path;
    return "/dev/ttyS" + std::to_string(n - 1);
}

int OpenPort(const std::string& name, std::shared_ptr<Device>& out) {
    out.reset();
    OpenHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // Copied so that the hook runs without the lock and may itself set or clear the hook.
        hook = g_hook;
    }
    if (hook) return hook(name, out);
    if (name.empty()) return -ENOENT;
    return detail::OpenTty(ResolvePortName(name), out);
}

int Device::ReadAvailable(uint8_t* buf, int max) {
    uint32_t errors = 0;
    const int waiting = ClearErrors(errors);
    if (waiting < 0) return waiting;
    int n = 0;
    while (n < max && n < waiting) {
        const int r = ReadByte(buf[n]);
        // Bytes already in buf must not be lost, so a failure after the first byte gives the count
        // instead of the error.
        if (r < 0) return n > 0 ? n : r;
        if (r == 0) break;
        ++n;
    }
    return n;
}

void SetOpenHookForTesting(OpenHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

void ClearOpenHookForTesting() { SetOpenHookForTesting(nullptr); }

}  // namespace comm
