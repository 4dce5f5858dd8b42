// The modem's pieces that keo-link's dial puts together: result lines, the
// dial command, the UUCP port lock and what is said to and heard from pppd.
#include "platform/ras/modem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace keo::ras::detail {
namespace {

constexpr std::size_t kMaxLine = 512;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Reads at most 64 bytes in one read, so a longer file comes back cut short. O_NOFOLLOW refuses a
// symlink, and O_NONBLOCK keeps a FIFO from holding up the open. A failed open returns at once and
// leaves errno set, which acquire relies on when it checks for ENOENT.
std::optional<std::string> readSmall(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char buf[64];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// Signal 0 only tests whether the process exists. EPERM means it exists but belongs to another
// user, so it still counts as alive. A pid of 0 or below, which lockOwner returns for an
// unreadable lock, is never alive.
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

// ---- what the modem says ----------------------------------------------------

ModemResult classifyResult(std::string_view line) {
    // The test ignores case and surrounding blanks. CONNECT matches alone or followed by a space
    // or a slash, as in "connect 33600" or "CONNECT/ARQ", but "CONNECTED" falls through. Echoed
    // commands and any other text give None.
    const std::string u = upper(trim(line));
    if (u == "OK") return ModemResult::Ok;
    if (u == "CONNECT" || startsWith(u, "CONNECT ") || startsWith(u, "CONNECT/")) return ModemResult::Connect;
    if (u == "RING") return ModemResult::Ring;
    if (u == "NO CARRIER") return ModemResult::NoCarrier;
    if (u == "ERROR") return ModemResult::Error;
    if (u == "NO DIALTONE" || u == "NO DIAL TONE") return ModemResult::NoDialTone;
    if (u == "BUSY") return ModemResult::Busy;
    if (u == "NO ANSWER") return ModemResult::NoAnswer;
    return ModemResult::None;
}

// CR and LF both end a line, so CRLF gives one line and an empty one, and blank lines are dropped.
// partial_ carries an unfinished line over to the next call. Once a line passes kMaxLine bytes,
// overlong_ discards it and everything up to the next CR or LF.
void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!overlong_ && !trim(partial_).empty()) out.emplace_back(trim(partial_));
            partial_.clear();
            overlong_ = false;
        } else if (!overlong_) {
            partial_ += c;
            if (partial_.size() > kMaxLine) {
                overlong_ = true;
                partial_.clear();
            }
        }
    }
}

// A leading T or P picks tone or pulse dialing, and "& ~0x20" uppercases it. Digits and the
// modifiers , * # @ ! W are kept, while spaces, dashes, dots and parentheses are dropped. For
// example, "p (555) 123-4" gives "ATDP5551234". Any other character fails the call and the reason
// is left in why.
std::optional<std::string> dialCommand(std::string_view number, std::string& why) {
    number = trim(number);
    std::string cmd = "ATDT";
    if (!number.empty() && (number.front() == 'T' || number.front() == 't' || number.front() == 'P' ||
                            number.front() == 'p')) {
        cmd[3] = static_cast<char>(number.front() & ~0x20);
        number.remove_prefix(1);
    }
    std::string digits;
    for (char c : number) {
        if ((c >= '0' && c <= '9') || c == ',' || c == '*' || c == '#' || c == '@' || c == '!' || c == 'W' ||
            c == 'w') {
            digits += c;
        } else if (c == ' ' || c == '-' || c == '.' || c == '(' || c == ')') {
            continue;
        } else {
            why = "the number holds a character a modem would not dial: ";
            // Printable bytes are quoted as they are. Control characters and DEL are shown as a
            // decimal code instead.
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) why += std::string("'") + c + "'";
            else why += "code " + std::to_string(static_cast<unsigned char>(c));
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        why = "there is no number to dial";
        return std::nullopt;
    }
    return cmd + digits;
}

// ---- UUCP lock --------------------------------------------------------------

std::filesystem::path lockFolder() {
    // An empty KEO_LOCK_DIR counts as unset.
    if (const char* d = std::getenv("KEO_LOCK_DIR"); d && *d) return d;
    return "/var/lock";
}

// Everything after "dev/" is kept, with slashes turned to underscores. So "/dev/ttyS0" gives
// "LCK..ttyS0" and "/dev/serial/by-id/x" gives "LCK..serial_by-id_x". Without "dev/", only the
// last path component is used.
std::string lockFileName(const std::string& device) {
    std::string name;
    if (auto at = device.find("dev/"); at != std::string::npos) {
        name = device.substr(at + 4);
        for (char& c : name)
            if (c == '/') c = '_';
    } else {
        auto slash = device.rfind('/');
        name = slash == std::string::npos ? device : device.substr(slash + 1);
    }
    return "LCK.." + name;
}

// Accepts the text form: leading spaces, a decimal pid, and at most one newline, so "      1234\n"
// gives 1234. Trailing text or a pid outside 1..0x7FFFFFFF gives 0. When no number parses, content
// of exactly four bytes is read as a native binary int32. 0 always means no usable owner.
pid_t lockOwner(std::string_view content) {
    std::string_view s = content;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    long pid = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
    if (ec == std::errc() && end != s.data()) {
        std::string_view rest(end, static_cast<std::size_t>(s.data() + s.size() - end));
        if ((rest.empty() || rest == "\n") && pid > 0 && pid <= 0x7FFFFFFF) return static_cast<pid_t>(pid);
        return 0;
    }
    if (content.size() == sizeof(std::int32_t)) {
        std::int32_t binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

// Produces the ten-wide, right-aligned pid and a newline, 11 characters in all, which fits in buf.
std::string lockContent(pid_t pid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10d\n", static_cast<int>(pid));
    return buf;
}

// Drops any lock already held, checks that the folder is writable, and writes the pid to
// LTMP.<pid>. It then tries link(), which fails with EEXIST while a lock file exists, so two
// takers cannot both succeed. The temporary file is removed on every path.
PortLock::Result PortLock::acquire(const std::filesystem::path& folder, const std::string& device,
                                   std::string& detail) {
    release();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(folder.c_str(), W_OK) != 0) {
        detail = "no writable lock folder " + folder.string();
        return Result::NoFolder;
    }
    folder_ = folder;
    device_ = device;
    path_ = (folder / lockFileName(device)).string();
    // Written whole under another name, then linked into place: nobody ever
    // reads a half-written lock of ours.
    const std::string tmp = (folder / ("LTMP." + std::to_string(::getpid()))).string();
    ::unlink(tmp.c_str());
    // O_EXCL works here only because a leftover temporary file of this pid was unlinked just
    // before.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        detail = "cannot write in " + folder.string() + ": " + std::strerror(errno);
        return Result::Failed;
    }
    const std::string content = lockContent(::getpid());
    bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, content.data(), content.size()) ==
                                                  static_cast<ssize_t>(content.size());
    if (::close(fd) != 0) written = false;
    if (!written) {
        ::unlink(tmp.c_str());
        detail = "cannot write " + tmp;
        return Result::Failed;
    }
    Result result = Result::Failed;
    detail = "cannot take " + path_;
    // Each of the ten passes either takes the lock or inspects the lock already there. A stale
    // lock is removed and the next pass retries the link. If every pass is used up, the result is
    // whatever the last pass set: Busy after an empty lock, otherwise Failed.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (::link(tmp.c_str(), path_.c_str()) == 0) {
            held_ = true;
            result = Result::Locked;
            detail.clear();
            break;
        }
        if (errno != EEXIST) {
            detail = "cannot make " + path_ + ": " + std::strerror(errno);
            break;
        }
        auto content = readSmall(path_);
        if (!content) {
            if (errno == ENOENT) continue;  // its owner has just removed it
            detail = "cannot read " + path_ + ": " + std::strerror(errno);
            break;
        }
        // An empty lock may be one still being written. Waiting 100 ms and retrying gives its
        // owner time, and if it stays empty through every pass the port is reported Busy.
        if (content->empty()) {
            // Another program may be writing its pid right now.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            detail = path_ + " names no process";
            result = Result::Busy;
            continue;
        }
        const pid_t owner = lockOwner(*content);
        // A lock that already names this process counts as held.
        if (owner == ::getpid()) {
            held_ = true;
            result = Result::Locked;
            detail.clear();
            break;
        }
        if (alive(owner)) {
            detail = "the port is locked by process " + std::to_string(owner) + " (" + path_ + ")";
            result = Result::Busy;
            break;
        }
        // The lock of a process that has gone (or names none) is stale.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            detail = "cannot remove the stale lock " + path_ + ": " + std::strerror(errno);
            result = Result::Failed;
            break;
        }
        // Reset, so a run of failed removals and retries ends as Failed rather than keeping an
        // earlier Busy.
        result = Result::Failed;
    }
    ::unlink(tmp.c_str());
    // With no lock held, path_ is emptied so that release and reclaim do nothing.
    if (!held_) path_.clear();
    return result;
}

// Writes the calling process's pid over the existing lock without stdio or allocation, using only
// getpid, open, write and close. It opens without O_CREAT, so a missing lock is not recreated.
// Failures are ignored.
void PortLock::handOverInChild(const char* path) {
    // Right-aligned pid in 10 characters and a newline, built by hand.
    char buf[11];
    long pid = ::getpid();
    for (int i = 9; i >= 0; --i) {
        // Fills from the right: pid 4321 gives "      4321". The i == 9 case makes pid 0 still
        // print a single "0".
        buf[i] = pid > 0 || i == 9 ? static_cast<char>('0' + pid % 10) : ' ';
        pid /= 10;
    }
    buf[10] = '\n';
    int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (fd < 0) return;
    if (::write(fd, buf, sizeof buf) < 0) {
    }
    ::close(fd);
}

// Writes to "<lock>.keo-tmp" and renames it over the lock. A reader then sees either the old
// content or the whole new pid, never a partial one.
bool PortLock::writeOver(pid_t pid) {
    const std::string tmp = path_ + ".keo-tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string content = lockContent(pid);
    bool ok = ::fchmod(fd, 0644) == 0 &&
              ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path_.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// child_ is cleared first, whatever the outcome. A missing lock is taken anew through acquire. A
// lock naming this process, the former child, or a dead process is rewritten with this pid. A lock
// naming another live process counts as lost, which clears held_ and path_.
bool PortLock::reclaim(std::string& detail) {
    if (!held_) return true;
    const pid_t child = child_;
    child_ = 0;
    auto content = readSmall(path_);
    if (!content) {
        // The child removed it on its way out: take it anew.
        held_ = false;
        const std::filesystem::path folder = folder_;
        const std::string device = device_;
        return acquire(folder, device, detail) == Result::Locked;
    }
    const pid_t owner = lockOwner(*content);
    if (owner == ::getpid()) return true;
    if (owner == child || !alive(owner)) {
        if (writeOver(::getpid())) return true;
        detail = "cannot rewrite " + path_;
    } else {
        detail = "process " + std::to_string(owner) + " took the port lock " + path_;
    }
    held_ = false;
    path_.clear();
    return false;
}

// Unlinks only a lock that names this process, its recorded child, or no parseable owner, so a
// lock taken over by someone else is left alone. If the file cannot be read, nothing is unlinked,
// but the held state is still cleared.
void PortLock::release() {
    if (!held_) return;
    held_ = false;
    if (auto content = readSmall(path_)) {
        const pid_t owner = lockOwner(*content);
        if (owner == ::getpid() || (child_ != 0 && owner == child_) || owner == 0) ::unlink(path_.c_str());
    }
    child_ = 0;
    path_.clear();
}

// ---- pppd -------------------------------------------------------------------

std::string pppdPasswordLine(std::string_view password) {
    // Quotes and backslashes get a backslash in front. Control bytes and DEL become exactly three
    // octal digits, so byte 1 followed by "2" becomes "\0012", not an ambiguous "\12". For
    // example, a"b gives: password "a\"b"
    std::string line = "password \"";
    for (unsigned char c : password) {
        if (c == '\\' || c == '"') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // Three octal digits, always, so a digit after it stays a digit.
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            line += oct;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += "\"\n";
    return line;
}

// Blanks split words, and double quotes group text, spaces included, into a word while the quotes
// themselves are removed. "" alone yields an empty word, because inWord is set. There are no
// backslash escapes, and an unclosed quote runs to the end of the text.
std::vector<std::string> splitOptions(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (quoted) {
            if (c == '"') quoted = false;
            else word += c;
        } else if (c == '"') {
            quoted = true;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// The fixed options come first, then user and file when given, then the entry's own pppd options
// last.
std::vector<std::string> pppdArguments(const std::string& device, const ModemSettings& m, const std::string& user,
                                       const std::string& secretFile) {
    std::vector<std::string> args = {device, std::to_string(m.speed), m.hardwareFlow ? "crtscts" : "nocrtscts",
                                     "modem", "nodetach"};
    if (!user.empty()) {
        args.push_back("user");
        args.push_back(user);
    }
    if (!secretFile.empty()) {
        args.push_back("file");
        args.push_back(secretFile);
    }
    for (auto& w : splitOptions(m.pppdOptions)) args.push_back(std::move(w));
    return args;
}

// Tests run in order and the first match wins. A line that matches none, or a "Sent" line that
// does not parse, comes back as a default PppdLine.
PppdLine classifyPppdLine(std::string_view raw) {
    std::string_view line = trim(raw);
    PppdLine out;
    // Returns the first word after the prefix, e.g. "Using interface ppp0 (x)" gives "ppp0".
    auto afterWord = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!startsWith(line, prefix)) return std::nullopt;
        std::string_view rest = trim(line.substr(prefix.size()));
        auto sp = rest.find_first_of(" \t");
        return std::string(rest.substr(0, sp));
    };
    if (auto v = afterWord("Using interface ")) {
        out.kind = PppdLine::Interface;
        out.value = *v;
    } else if (line.find("authentication succeeded") != std::string_view::npos) {
        out.kind = PppdLine::AuthSucceeded;
    } else if (line.find("authentication failed") != std::string_view::npos) {
        out.kind = PppdLine::AuthFailed;
    } else if (startsWith(line, "local ") && line.find(" IP address ") != std::string_view::npos) {
        out.kind = PppdLine::LocalAddress;
        // 12 is the length of " IP address ", so value is the text that follows it.
        out.value = std::string(trim(line.substr(line.find(" IP address ") + 12)));
    } else if (startsWith(line, "remote ") && line.find(" IP address ") != std::string_view::npos) {
        out.kind = PppdLine::RemoteAddress;
        out.value = std::string(trim(line.substr(line.find(" IP address ") + 12)));
    } else if (startsWith(line, "Sent ")) {
        // "Sent 64970 bytes, received 6048 bytes."
        long long sent = 0, received = 0;
        // Both counts must parse, or the line stays unclassified.
        if (std::sscanf(std::string(line).c_str(), "Sent %lld bytes, received %lld bytes", &sent, &received) == 2) {
            out.kind = PppdLine::Totals;
            out.sent = sent;
            out.received = received;
        }
    }
    return out;
}

// Any status without its own case, negative ones included, falls to the default text.
std::string pppdExitMeaning(int status) {
    switch (status) {
    case 0: return "the link was ended by the peer";
    case 1: return "a fatal error";
    case 2: return "an error in the options";
    case 3: return "pppd is not setuid-root and was run by a normal user";
    case 4: return "the kernel has no PPP support";
    case 5: return "pppd was ended by a signal";
    case 6: return "the serial port could not be locked";
    case 7: return "the serial port could not be opened";
    case 8: return "the connect script failed";
    case 9: return "the pty command could not be run";
    case 10: return "the PPP negotiation failed";
    case 11: return "the peer failed to authenticate itself";
    case 12: return "the link was idle too long";
    case 13: return "the connect time limit was reached";
    case 14: return "callback was negotiated";
    case 15: return "the peer stopped answering echo requests";
    case 16: return "the modem hung up";
    case 17: return "a loopback was detected";
    case 18: return "the init script failed";
    case 19: return "the peer refused our login";
    default: return "an unknown status";
    }
}

// Reads text laid out as "name: counters" per line and finds the first line whose trimmed name
// equals interface. It returns that line's first counter (bytes received) and its ninth (bytes
// sent). For example, "  ppp0: 6048 40 0 0 0 0 0 0 64970 ..." gives (6048, 64970).
std::optional<std::pair<std::int64_t, std::int64_t>> netDevCounters(std::string_view text,
                                                                    std::string_view interface) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line with no trailing newline is still read.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != interface) continue;
        // received: bytes packets errs drop fifo frame compressed multicast; sent: bytes ...
        std::string_view rest = line.substr(colon + 1);
        std::vector<std::int64_t> fields;
        // Only the first nine numbers are parsed. A non-number among them, or fewer than nine,
        // makes the whole lookup fail, even if a later line has the same name.
        while (!rest.empty() && fields.size() < 9) {
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
            if (rest.empty()) break;
            std::int64_t v = 0;
            auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
            if (ec != std::errc()) return std::nullopt;
            fields.push_back(v);
            rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        }
        if (fields.size() < 9) return std::nullopt;
        return std::make_pair(fields[0], fields[8]);
    }
    return std::nullopt;
}

}  // namespace keo::ras::detail
