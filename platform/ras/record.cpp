// Connection records: one small file per connection in the runtime folder,
// written by the process that holds the line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/ras/ras_internal.h"

namespace keo::ras::detail {
namespace {

constexpr int kPidBits = 22;  // pid_max is at most 2^22

// Succeeds only when the whole of s is consumed: "12x" and "" both fail, so a trailing character
// never passes as a number.
template <typename T>
bool parseNumber(std::string_view s, T& out, int base = 10) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Record values are single lines.
std::string oneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps the open from hanging on a FIFO before the
// regular-file check rejects it. Reading stops at end of file or once more than limit bytes are
// held, and a file over the limit gives nullopt rather than a cut copy.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buf[4096];
    while (data.size() <= limit) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (data.size() > limit) return std::nullopt;
    return data;
}

// lstat keeps a symlink from passing as the folder. The folder must belong to the effective user.
// Group or other permission bits are removed with chmod 0700 rather than refused.
bool checkPrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

// Writes one key=value line per field. The handle goes out as 16 lowercase hex digits, which
// parseRecord reads back in base 16, and every other number is decimal.
std::string formatRecord(const Record& r) {
    const Connection& c = r.conn;
    std::string s;
    auto add = [&](const char* key, const std::string& value) {
        s += key;
        s += '=';
        s += oneLine(value);
        s += '\n';
    };
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(c.handle));
    add("Handle", hex);
    add("Entry", c.entryName);
    add("DeviceType", c.deviceType);
    add("DeviceName", c.deviceName);
    add("PhoneNumber", c.phoneNumber);
    add("Pid", std::to_string(c.pid));
    add("PidStart", std::to_string(r.pidStart));
    add("Program", r.program);
    add("StartedAt", std::to_string(c.startedAt));
    add("ConnectedAt", std::to_string(c.connectedAt));
    add("State", std::to_string(c.state));
    add("BytesIn", std::to_string(c.bytesIn));
    add("BytesOut", std::to_string(c.bytesOut));
    return s;
}

// Unknown keys and lines without '=' are skipped, and a repeated key overwrites the earlier one. A
// numeric field that does not parse fully rejects the whole record. Handle, Pid and PidStart must
// all be present, and Pid must be positive.
std::optional<Record> parseRecord(std::string_view text) {
    Record r;
    bool haveHandle = false, havePid = false, haveStart = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        Connection& c = r.conn;
        bool ok = true;
        if (key == "Handle") ok = haveHandle = parseNumber(value, c.handle, 16);
        else if (key == "Entry") c.entryName = value;
        else if (key == "DeviceType") c.deviceType = value;
        else if (key == "DeviceName") c.deviceName = value;
        else if (key == "PhoneNumber") c.phoneNumber = value;
        else if (key == "Pid") ok = havePid = parseNumber(value, c.pid);
        else if (key == "PidStart") ok = haveStart = parseNumber(value, r.pidStart);
        else if (key == "Program") r.program = value;
        else if (key == "StartedAt") ok = parseNumber(value, c.startedAt);
        else if (key == "ConnectedAt") ok = parseNumber(value, c.connectedAt);
        else if (key == "State") ok = parseNumber(value, c.state);
        else if (key == "BytesIn") ok = parseNumber(value, c.bytesIn);
        else if (key == "BytesOut") ok = parseNumber(value, c.bytesOut);
        if (!ok) return std::nullopt;
    }
    if (!haveHandle || !havePid || !haveStart || r.conn.pid <= 0) return std::nullopt;
    // A record must name its own holder.
    if (makeHandle(static_cast<pid_t>(r.conn.pid), r.pidStart) != r.conn.handle) return std::nullopt;
    return r;
}

// The low 22 bits hold the pid and the bits above hold the start ticks. For example, pid 1234 with
// start 5 gives (5 << 22) | 1234 = 20972754, which handlePid and handleStart split back into 1234
// and 5. Start ticks round-trip only while they fit in the remaining 42 bits.
ConnHandle makeHandle(pid_t pid, std::uint64_t startTicks) {
    return (startTicks << kPidBits) | (static_cast<std::uint64_t>(pid) & ((1u << kPidBits) - 1));
}
pid_t handlePid(ConnHandle h) { return static_cast<pid_t>(h & ((1u << kPidBits) - 1)); }
std::uint64_t handleStart(ConnHandle h) { return h >> kPidBits; }

// Uses the same 16-digit hex form as the record's Handle line, so a file name and its contents
// name the same handle.
std::string recordFileName(ConnHandle h) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.conn", static_cast<unsigned long long>(h));
    return name;
}

std::string logFileName(ConnHandle h) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.log", static_cast<unsigned long long>(h));
    return name;
}

// The leading dot keeps the file out of plain directory listings. removeRecord deletes it together
// with the record.
std::string secretFileName(ConnHandle h) {
    char name[32];
    std::snprintf(name, sizeof name, ".%016llx.pppd", static_cast<unsigned long long>(h));
    return name;
}

// The command name may itself contain spaces or parentheses, so it is taken between the first '('
// and the last ')'. For "42 (a b) S ..." it is "a b". The fields are then counted from there,
// starting from the state.
std::optional<ProcInfo> readProc(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat) return std::nullopt;
    std::string_view s = *stat;
    auto open = s.find('('), close = s.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcInfo info;
    info.comm = s.substr(open + 1, close - open - 1);
    s.remove_prefix(close + 1);
    // Fields after the name: state is the 3rd field of the line, starttime the 22nd.
    int field = 2;
    while (!s.empty()) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        auto sp = s.find(' ');
        std::string_view tok = s.substr(0, sp);
        s.remove_prefix(sp == std::string_view::npos ? s.size() : sp);
        ++field;
        if (field == 3 && !tok.empty()) info.state = tok.front();
        if (field == 22) {
            if (!parseNumber(tok, info.startTicks)) return std::nullopt;
            return info;
        }
    }
    return std::nullopt;
}

// Matching start ticks rule out a different process that reused the pid. Zombie ('Z') and dead
// ('X') processes count as not running. An empty program skips the name check.
bool processRunning(pid_t pid, std::uint64_t startTicks, std::string_view program) {
    auto info = readProc(pid);
    if (!info || info->startTicks != startTicks) return false;
    if (info->state == 'Z' || info->state == 'X') return false;
    return program.empty() || info->comm == program;
}

bool holderAlive(const Record& r) {
    // The name check keeps a record from ever pointing at an unrelated process.
    if (r.program.empty()) return false;
    return processRunning(static_cast<pid_t>(r.conn.pid), r.pidStart, r.program);
}

// When the folder is missing and create is set, each path component is made with mode 0700.
// Components that already exist are accepted as they are, and the final folder must then pass
// checkPrivateFolder.
std::optional<std::filesystem::path> usableRuntimeFolder(bool create) {
    std::filesystem::path folder = runtimeFolder();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (!create || errno != ENOENT) return std::nullopt;
        // Missing parents are made private too.
        std::filesystem::path partial;
        for (const auto& part : folder) {
            partial /= part;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
        }
    }
    if (!checkPrivateFolder(folder)) return std::nullopt;
    return folder;
}

// Reads at most 64 KiB. The record must also carry the handle that was asked for, so a file
// renamed onto another handle's name is refused.
std::optional<Record> readRecord(const std::filesystem::path& folder, ConnHandle h) {
    auto text = readSmallFile((folder / recordFileName(h)).string(), 64 * 1024);
    if (!text) return std::nullopt;
    auto r = parseRecord(*text);
    if (!r || r->conn.handle != h) return std::nullopt;
    return r;
}

// The record is written to a hidden temp file and renamed over the real name, so readers see
// either the old record or the new one complete. fchmod sets 0600 even when the temp file already
// existed, because O_CREAT applies its mode only when it creates a file. On any failure the temp
// file is deleted.
bool writeRecord(const std::filesystem::path& folder, const Record& r) {
    const std::string name = recordFileName(r.conn.handle);
    const std::string tmp = (folder / ("." + name + ".tmp")).string();
    const std::string text = formatRecord(r);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), (folder / name).c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Also deletes the connection's secret file. Failures of either unlink, such as a file that is
// already gone, are ignored.
void removeRecord(const std::filesystem::path& folder, ConnHandle h) {
    ::unlink((folder / recordFileName(h)).c_str());
    ::unlink((folder / secretFileName(h)).c_str());
}

}  // namespace keo::ras::detail
