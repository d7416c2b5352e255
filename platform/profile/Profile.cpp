#include "profile/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "fileio/AtomicSave.h"
#include "fileio/RegularFile.h"
#include "rtl/Rtl.h"

namespace profile {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// One parsed line of the file, kept verbatim so that a rewrite changes only
// the lines it must.
struct Line {
    std::string text;
    enum Kind { Other, Section, Entry } kind = Other;
    std::string name;  // section name or key, trimmed
    std::string value;  // entry value, trimmed
};

Line Parse(const std::string& raw) {
    Line line;
    line.text = raw;
    std::string t = Trim(raw);
    if (t.empty() || t[0] == ';') return line;
    if (t[0] == '[') {
        size_t close = t.find(']');
        if (close != std::string::npos) {
            line.kind = Line::Section;
            line.name = Trim(t.substr(1, close - 1));
        }
        return line;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) return line;
    line.kind = Line::Entry;
    line.name = Trim(t.substr(0, eq));
    line.value = Trim(t.substr(eq + 1));
    return line;
}

// nullopt: the file cannot be read (missing, unreadable, or no regular file:
// a FIFO in its place must not hold the program).
std::optional<std::vector<Line>> Load(const std::string& path) {
    const int fd = fileio::OpenRegular(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[4096];
    bool failed = false;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    close(fd);
    if (failed) return std::nullopt;
    std::vector<Line> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        std::string raw = data.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        lines.push_back(Parse(raw));
        start = end + 1;
    }
    return lines;
}

// The whole file replaced at once, so a failed write leaves the old file whole.
bool Save(const std::string& path, const std::vector<Line>& lines) {
    std::string data;
    for (const Line& l : lines) data += l.text + "\n";
    return fileio::SaveAtomically(path, data);
}

// Index of the first header of section, or -1.
int FindSection(const std::vector<Line>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::Section && rtl::SameText(lines[i].name, section)) return static_cast<int>(i);
    return -1;
}

// One past the last line of the section whose header is at index s.
size_t SectionEnd(const std::vector<Line>& lines, int s) {
    size_t i = static_cast<size_t>(s) + 1;
    while (i < lines.size() && lines[i].kind != Line::Section) ++i;
    return i;
}

int FindKey(const std::vector<Line>& lines, int s, const std::string& key) {
    size_t end = SectionEnd(lines, s);
    for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i)
        if (lines[i].kind == Line::Entry && rtl::SameText(lines[i].name, key)) return static_cast<int>(i);
    return -1;
}

// The system's function drops trailing blanks of the default.
std::string TrimRight(const std::string& s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return s.substr(0, e);
}

std::string Cut(const std::string& s) { return s.size() > kMaxValueLength ? s.substr(0, kMaxValueLength) : s; }

// Names as the system's functions return them: each with a terminator into a
// buffer of kNamesBufferSize bytes that also holds a final terminator; a name
// that does not fit whole is cut, and the list ends there.
std::vector<std::string> FitNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    size_t used = 1;  // the final terminator
    for (const std::string& name : names) {
        if (name.empty()) break;  // the list ends at the first empty name
        if (used + name.size() + 1 <= kNamesBufferSize) {
            out.push_back(name);
            used += name.size() + 1;
        } else {
            size_t room = kNamesBufferSize - used;
            if (room > 1) out.push_back(name.substr(0, room - 1));
            break;
        }
    }
    return out;
}

}  // namespace

std::string WindowsDirectory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

std::string ApplicationFileName() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ResolvePath(const std::string& path) {
    if (path.find('/') != std::string::npos) return path;
    return WindowsDirectory() + "/" + path;
}

std::string GetString(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& defaultValue) {
    auto lines = Load(ResolvePath(path));
    if (!lines) return Cut(TrimRight(defaultValue));
    int s = FindSection(*lines, section);
    if (s < 0) return Cut(TrimRight(defaultValue));
    int k = FindKey(*lines, s, key);
    if (k < 0) return Cut(TrimRight(defaultValue));
    return Cut((*lines)[static_cast<size_t>(k)].value);
}

std::vector<std::string> GetKeyNames(const std::string& path, const std::string& section) {
    auto lines = Load(ResolvePath(path));
    if (!lines) return {};
    int s = FindSection(*lines, section);
    if (s < 0) return {};
    std::vector<std::string> names;
    size_t end = SectionEnd(*lines, s);
    for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i)
        if ((*lines)[i].kind == Line::Entry) names.push_back((*lines)[i].name);
    return FitNames(names);
}

std::vector<std::string> GetSectionNames(const std::string& path) {
    auto lines = Load(ResolvePath(path));
    if (!lines) return {};
    std::vector<std::string> names;
    for (const Line& l : *lines)
        if (l.kind == Line::Section) names.push_back(l.name);
    return FitNames(names);
}

bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value) {
    if (section.empty() || key.empty()) return false;
    const std::string full = ResolvePath(path);
    std::vector<Line> lines;
    if (auto loaded = Load(full)) {
        lines = std::move(*loaded);
    } else if (::access(full.c_str(), F_OK) == 0) {
        return false;  // exists but cannot be read: leave it alone
    }
    Line entry = Parse(Trim(key) + "=" + Trim(value));
    int s = FindSection(lines, section);
    if (s < 0) {
        if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back(Parse(""));
        lines.push_back(Parse("[" + section + "]"));
        lines.push_back(entry);
        return Save(full, lines);
    }
    int k = FindKey(lines, s, key);
    if (k >= 0) {
        lines[static_cast<size_t>(k)] = entry;
    } else {
        // After the section's last non-empty line.
        size_t at = SectionEnd(lines, s);
        while (at > static_cast<size_t>(s) + 1 && Trim(lines[at - 1].text).empty()) --at;
        lines.insert(lines.begin() + static_cast<long>(at), entry);
    }
    return Save(full, lines);
}

bool DeleteKey(const std::string& path, const std::string& section, const std::string& key) {
    const std::string full = ResolvePath(path);
    auto lines = Load(full);
    if (!lines) return false;
    int s = FindSection(*lines, section);
    if (s < 0) return true;
    int k = FindKey(*lines, s, key);
    if (k < 0) return true;
    lines->erase(lines->begin() + k);
    return Save(full, *lines);
}

bool DeleteSection(const std::string& path, const std::string& section) {
    const std::string full = ResolvePath(path);
    auto lines = Load(full);
    if (!lines) return false;
    int s = FindSection(*lines, section);
    if (s < 0) return true;
    size_t end = SectionEnd(*lines, s);
    lines->erase(lines->begin() + s, lines->begin() + static_cast<long>(end));
    return Save(full, *lines);
}

}  // namespace profile
