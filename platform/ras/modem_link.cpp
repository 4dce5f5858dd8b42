// The serial-modem dial keo-link runs: lock and open the port, reset and
// init the modem, dial, hand the connected line to pppd, follow pppd until
// the link ends, then hang the modem up and free the port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <sstream>

#include "platform/ras/modem.h"

namespace keo::ras::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWriteTimeout = 5;      // for a command to leave the port (flow control may hold it)
constexpr double kDtrLow = 0.5;          // modems notice a DTR drop after 50 ms
constexpr double kAnswerTimeout = 1.0;   // for "AT" and "ATH0" while hanging up
constexpr double kAbortTimeout = 2.0;    // for the result after a dial is interrupted
constexpr double kGuard = 1.1;           // the silence around "+++" (modems wait 1 s)
constexpr double kEscapeAnswer = 1.5;    // for the OK after the escape
constexpr auto kPppdTermGrace = std::chrono::seconds(5);
constexpr auto kDrainAfterExit = std::chrono::milliseconds(300);
// Counts the new connection's log too: prune() leaves room for it.
constexpr std::size_t kKeptLogs = 20;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Rounds up so a poll never wakes just short of the deadline, returns 0 once it has passed, and
// clamps to INT_MAX for poll's int argument.
int msUntil(Clock::time_point t) {
    auto left = t - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Control bytes and DEL become \xNN so that a log entry stays on one line: a CR is written as
// \x0D. Bytes from 0x80 up pass unchanged.
std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Overwrites the characters first, because clear() keeps the buffer and its contents.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// ---- the log ------------------------------------------------------------------

// One file per connection in the runtime folder, and keo-link's stderr. No
// secret is written: the password is blanked out of every line.
class DialLog {
public:
    ~DialLog() {
        if (fd_ >= 0) ::close(fd_);
        wipe(secret_);
    }

    // Pruning comes first so the new log is not counted. O_NOFOLLOW refuses a symbolic link at the
    // name, and fchmod also sets 0600 on a file that already existed. When the open fails, lines
    // go to stderr only.
    void open(const std::filesystem::path& folder, ConnHandle h) {
        prune(folder);
        const auto file = folder / logFileName(h);
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::fchmod(fd_, 0600);
    }

    void hide(const std::string& secret) { secret_ = secret; }

    void line(std::string_view text) {
        std::string t = printable(text);
        if (!secret_.empty())
            for (auto at = t.find(secret_); at != std::string::npos; at = t.find(secret_, at + 8))
                t.replace(at, secret_.size(), "<hidden>");
        char stamp[32] = "";
        std::time_t now = std::time(nullptr);
        std::tm tm {};
        // When localtime_r fails, the stamp stays empty.
        if (::localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
        const std::string out = stamp + t + "\n";
        if (fd_ >= 0 && ::write(fd_, out.data(), out.size()) < 0) {
        }
        // The length adds 11 for the 10 bytes of "keo-link: " and the newline.
        if (::write(2, ("keo-link: " + t + "\n").data(), t.size() + 11) < 0) {
        }
    }

private:
    // The runtime folder keeps the logs of the last connections only.
    static void prune(const std::filesystem::path& folder) {
        std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> logs;
        std::error_code ec;
        // Only regular files with 20-character names ending in ".log" count. A folder that cannot
        // be read yields no logs and nothing is removed.
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() == 20 && name.substr(16) == ".log" && e.is_regular_file(ec))
                logs.emplace_back(e.last_write_time(ec), e.path());
        }
        if (logs.size() < kKeptLogs) return;
        std::sort(logs.begin(), logs.end());
        // Oldest first, removes until kKeptLogs - 1 remain, so the new log makes kKeptLogs. With
        // 25 logs, i runs from 0 to 5: six are removed and 19 are kept.
        for (std::size_t i = 0; i + kKeptLogs - 1 < logs.size(); ++i) std::filesystem::remove(logs[i].second, ec);
    }

    int fd_ = -1;
    std::string secret_;
};

// ---- signals ------------------------------------------------------------------

// A hang-up (SIGTERM, SIGINT) and pppd's end (SIGCHLD), read from a signalfd
// so that they wake the same poll as the port and pppd's output.
class Signals {
public:
    // Blocking the three signals keeps them from being delivered asynchronously and leaves them
    // queued for the signalfd. The fork in runPppd inherits this mask, which is why the child
    // clears it.
    Signals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
        fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~Signals() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    // Reads every queued signal. SIGCHLD only wakes the poll and is consumed here; hangUp stays
    // true once set.
    void drain() {
        signalfd_siginfo info;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) hangUp = true;
        }
    }
    bool hangUp = false;

private:
    int fd_ = -1;
};

// ---- the port -------------------------------------------------------------------

speed_t speedCode(long speed) {
    // Any speed not listed, 115200 included, maps to B115200.
    switch (speed) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B115200;
    }
}

class Port {
public:
    ~Port() { close(); }
    // HUPCL: the last close drops DTR.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    // Empty, or what went wrong.
    std::string open(const std::string& path, const ModemSettings& m) {
        // O_NONBLOCK keeps the open from waiting for carrier and keeps reads and writes from
        // blocking. On a later failure the descriptor stays open until close().
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return "cannot open " + path + ": " + std::strerror(errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISCHR(st.st_mode)) return path + " is not a character device";
        termios t {};
        if (::tcgetattr(fd_, &t) != 0) return path + " is not a serial port";
        ::cfmakeraw(&t);
        // Clears the size, parity, two-stop-bit and flow bits, so that only 8N1, plus CRTSCTS when
        // asked for, is set below.
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        // CLOCAL while dialling, so that no carrier yet is no reason to block.
        t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
        if (m.hardwareFlow) t.c_cflag |= CRTSCTS;
        // Software flow control is off so that XON and XOFF bytes in the data pass through.
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, speedCode(m.speed));
        ::cfsetospeed(&t, speedCode(m.speed));
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) return "cannot set up " + path + ": " + std::strerror(errno);
        // Saved for setDtr's fallback, which restores these settings to raise DTR again.
        settings_ = t;
        setDtr(true);
        ::tcflush(fd_, TCIOFLUSH);
        return {};
    }

    void setDtr(bool on) {
        // Raising sets RTS along with DTR; dropping clears DTR only.
        int bits = TIOCM_DTR | (on ? TIOCM_RTS : 0);
        if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
        // Without modem-line control, speed 0 is how termios drops DTR.
        termios t = settings_;
        if (!on) {
            ::cfsetispeed(&t, B0);
            ::cfsetospeed(&t, B0);
        }
        ::tcsetattr(fd_, TCSANOW, &t);
    }

    // Writes in pieces until all is sent. On EAGAIN it waits for room until the deadline. It
    // returns false on a write error, a passed deadline, or POLLERR or POLLHUP.
    bool write(std::string_view data, Clock::time_point deadline) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return false;
            pollfd p{fd_, POLLOUT, 0};
            int left = msUntil(deadline);
            if (left == 0 || ::poll(&p, 1, left) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
        }
        return true;
    }

    void flushInput() { ::tcflush(fd_, TCIFLUSH); }

private:
    int fd_ = -1;
    termios settings_ {};
};

// ---- the conversation with the modem -----------------------------------------------

enum class Got { Result, Timeout, HangUp, PortError };

class Modem {
public:
    Modem(Port& port, Signals& signals, DialLog& log) : port_(port), signals_(signals), log_(log) {}

    // The next result line; echoes and noise are logged and skipped. With
    // `hearHangUp` false a hang-up does not interrupt (we are hanging up).
    Got result(Clock::time_point deadline, ModemResult& result, std::string& text, bool hearHangUp = true) {
        while (true) {
            // Lines already queued come first, so a read holding several lines yields them one
            // call at a time. RING and unrecognised lines are logged and skipped.
            while (!lines_.empty()) {
                text = std::move(lines_.front());
                lines_.pop_front();
                result = classifyResult(text);
                log_.line("modem: " + text);
                if (result != ModemResult::None && result != ModemResult::Ring) return Got::Result;
            }
            // Checked before every wait; the signalfd in the poll wakes it for a hang-up.
            if (hearHangUp && signals_.hangUp) return Got::HangUp;
            pollfd p[2] = {{port_.fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
            int r = ::poll(p, 2, msUntil(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return Got::PortError;
            if (p[1].revents & POLLIN) signals_.drain();
            if (p[0].revents & POLLIN) {
                char buf[256];
                ssize_t n = ::read(port_.fd(), buf, sizeof buf);
                if (n > 0) {
                    std::vector<std::string> got;
                    splitter_.feed(std::string_view(buf, static_cast<std::size_t>(n)), got);
                    for (auto& g : got) lines_.push_back(std::move(g));
                    // Loops back so the new lines are handled and the hang-up flag is checked
                    // before the next wait.
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return Got::PortError;
            } else if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                return Got::PortError;
            }
            // The deadline is checked again because msUntil rounds up.
            if (r == 0 && Clock::now() >= deadline) return Got::Timeout;
        }
    }

    bool send(std::string_view text, bool endLine = true) {
        // Discarding unread input, queued lines and any partial line keeps an answer to an earlier
        // command from being taken as this one's. endLine is false for "+++", which must be sent
        // without a CR.
        port_.flushInput();
        lines_.clear();
        splitter_ = LineSplitter();
        log_.line("sent: " + std::string(text));
        std::string out(text);
        if (endLine) out += '\r';
        return port_.write(out, after(kWriteTimeout));
    }

    // Sends a command and waits for OK or ERROR (other results are skipped).
    Got command(std::string_view cmd, double timeout, ModemResult& result, bool hearHangUp = true) {
        if (!send(cmd)) return Got::PortError;
        auto deadline = after(timeout);
        std::string text;
        while (true) {
            Got g = this->result(deadline, result, text, hearHangUp);
            // Results other than OK and ERROR, such as CONNECT or NO CARRIER, are skipped until
            // the deadline.
            if (g != Got::Result || result == ModemResult::Ok || result == ModemResult::Error) return g;
        }
    }

    // Lets `seconds` pass without writing, reading whatever comes.
    void quiet(double seconds) {
        // Reads and discards until the time has passed, ignoring a hang-up; it stops early only on
        // a port error. It gives the silence needed before "+++".
        auto deadline = after(seconds);
        ModemResult r;
        std::string text;
        while (Clock::now() < deadline)
            if (result(deadline, r, text, false) == Got::PortError) return;
    }

private:
    Port& port_;
    Signals& signals_;
    DialLog& log_;
    LineSplitter splitter_;
    std::deque<std::string> lines_;
};

// ---- the dial ------------------------------------------------------------------

class ModemLink {
public:
    // m_ refers into dial.entry, so `dial` must outlive the link.
    ModemLink(LinkEvents& events, ModemDial& dial) : events_(events), dial_(dial), m_(dial.entry.modemSettings) {}

    // Runs on every return path of run(), so pppd's password file and the password never outlive
    // the dial.
    ~ModemLink() {
        removeSecret();
        wipe(dial_.password);
    }

    std::uint32_t run() {
        // The password is hidden before the first line is written. After dial(), the modem is hung
        // up only if CONNECT was reached and the port is still open. The port is closed (HUPCL
        // drops DTR) before the lock is released, so no other program opens it while it is still
        // in use.
        log_.open(dial_.folder, dial_.handle);
        log_.hide(dial_.password);
        log_.line("entry \"" + dial_.entry.name + "\": dialling " + dial_.number + " on " + dial_.entry.device);
        events_.report(RASCS_OpenPort);
        std::uint32_t error = dial();
        if (port_.fd() >= 0 && online_) hangUpOnline();
        port_.close();
        lock_.release();
        log_.line("disconnected: error " + std::to_string(error));
        return error;
    }

private:
    std::uint32_t fail(std::uint32_t error, const std::string& why) {
        log_.line(why);
        return error;
    }

    std::uint32_t dial() {
        // The entry, the number and pppd are all checked before the port is touched, so a dial
        // that cannot succeed costs no call.
        if (!m_.problem.empty()) return fail(ERROR_PORT_NOT_AVAILABLE, "the entry cannot be dialled: " + m_.problem);
        std::string why;
        auto dialCmd = dialCommand(dial_.number, why);
        if (!dialCmd) return fail(ERROR_INVALID_PARAMETER, "cannot dial \"" + dial_.number + "\": " + why);
        // Calling only to find there is nothing to hand the line to would cost
        // the subscriber a call.
        if (::access(m_.pppd.c_str(), X_OK) != 0)
            return fail(ERROR_DISCONNECTION, "pppd not found or not runnable at " + m_.pppd + " (" +
                                                 std::strerror(errno) + "); install the ppp package or set Pppd=");

        // Resolving links gives the lock the real device's name: "/dev/modem" pointing at
        // "/dev/ttyS0" is locked as LCK..ttyS0.
        char* real = ::realpath(dial_.entry.device.c_str(), nullptr);
        if (!real)
            return fail(ERROR_PORT_NOT_AVAILABLE,
                        "cannot open the port " + dial_.entry.device + ": " + std::strerror(errno));
        device_ = real;
        std::free(real);

        std::string detail;
        switch (lock_.acquire(lockFolder(), device_, detail)) {
        case PortLock::Result::Locked: log_.line("port locked: " + lock_.path()); break;
        // Without a lock folder the dial goes on unlocked; Busy and Failed stop it.
        case PortLock::Result::NoFolder: log_.line("port not locked: " + detail); break;
        case PortLock::Result::Busy: return fail(ERROR_PORT_ALREADY_OPEN, "port busy: " + detail);
        case PortLock::Result::Failed: return fail(ERROR_PORT_NOT_AVAILABLE, "cannot lock the port: " + detail);
        }
        if (auto err = port_.open(device_, m_); !err.empty()) return fail(ERROR_PORT_NOT_AVAILABLE, err);
        log_.line("port " + device_ + " open at " + std::to_string(m_.speed) + " bit/s, flow control " +
                  (m_.hardwareFlow ? "hardware" : "none"));
        // A hang-up that arrived while the port was being opened stops the dial here, before any
        // AT is sent.
        signals_.drain();
        if (signals_.hangUp) return fail(ERROR_USER_DISCONNECTION, "hung up by the user");
        events_.report(RASCS_PortOpened);
        events_.report(RASCS_ConnectDevice);

        if (auto error = init()) return error;
        if (auto error = call(*dialCmd)) return error;
        online_ = true;
        events_.report(RASCS_DeviceConnected);
        events_.report(RASCS_AllDevicesConnected);
        return runPppd();
    }

    std::uint32_t init() {
        // Each command is sent again once after a first timeout. ERROR stops the dial at once, and
        // a second timeout is reported as no modem answering.
        for (const auto& cmd : m_.init) {
            for (int attempt = 0;; ++attempt) {
                ModemResult r = ModemResult::None;
                Got g = modem_.command(cmd, m_.initTimeout, r);
                if (g == Got::HangUp) return fail(ERROR_USER_DISCONNECTION, "hung up by the user");
                if (g == Got::PortError) return fail(ERROR_HARDWARE_FAILURE, "the port failed: " + portError());
                if (g == Got::Result && r == ModemResult::Ok) break;
                if (g == Got::Result) return fail(ERROR_FROM_DEVICE, "the modem answered ERROR to " + cmd);
                if (attempt == 0) {
                    log_.line("no answer to " + cmd + " within " + seconds(m_.initTimeout) + "; sending it again");
                    continue;
                }
                return fail(ERROR_PORT_OR_DEVICE, "the modem does not answer " + cmd + " (is it a modem, switched "
                                                  "on, at " + std::to_string(m_.speed) + " bit/s?)");
            }
        }
        return SUCCESS;
    }

    std::uint32_t call(const std::string& cmd) {
        if (!modem_.send(cmd)) return fail(ERROR_HARDWARE_FAILURE, "the port failed: " + portError());
        // Timeout and hang-up both abort the call, so the modem is not left dialling; a port error
        // does not try. OK means the modem made no call.
        auto deadline = after(m_.dialTimeout);
        while (true) {
            ModemResult r = ModemResult::None;
            std::string text;
            switch (modem_.result(deadline, r, text)) {
            case Got::HangUp: abortCall(); return fail(ERROR_USER_DISCONNECTION, "hung up by the user while dialling");
            case Got::PortError: return fail(ERROR_HARDWARE_FAILURE, "the port failed: " + portError());
            case Got::Timeout:
                abortCall();
                return fail(ERROR_NO_ANSWER, "no result within " + seconds(m_.dialTimeout) + " of dialling");
            case Got::Result: break;
            }
            switch (r) {
            case ModemResult::Connect: log_.line("connected: " + text); return SUCCESS;
            case ModemResult::Busy: return fail(ERROR_LINE_BUSY, "the number is busy");
            case ModemResult::NoAnswer: return fail(ERROR_NO_ANSWER, "nobody answered");
            case ModemResult::NoCarrier: return fail(ERROR_NO_ANSWER, "no carrier: the call was not answered by a modem");
            case ModemResult::NoDialTone: return fail(ERROR_NO_DIALTONE, "no dial tone");
            case ModemResult::Error: return fail(ERROR_FROM_DEVICE, "the modem answered ERROR to " + cmd);
            case ModemResult::Ok: return fail(ERROR_FROM_DEVICE, "the modem answered OK to " + cmd + " and made no call");
            default: break;
            }
        }
    }

    // A key pressed while the modem dials stops the call; then on hook.
    void abortCall() {
        ModemResult r;
        std::string text;
        // A bare CR acts as the key that stops the dial. The modem gets up to 2 s to give its
        // result, then ATH0; a hang-up is not heard meanwhile.
        if (modem_.send("", true)) modem_.result(after(kAbortTimeout), r, text, false);
        modem_.command("ATH0", kAnswerTimeout, r, false);
    }

    // After CONNECT: DTR low puts a modem on hook (AT&D2, the usual setting);
    // one that still answers only after the escape gets "+++" and ATH0.
    void hangUpOnline() {
        // DTR is dropped first unless followPppd already did so. With the lock lost, another
        // program may own the port, so no command is sent.
        if (!dtrDropped_) dropDtr();
        if (lockLost_) {
            log_.line("the port lock was taken by another program: the modem is left to DTR");
            return;
        }
        ModemResult r = ModemResult::None;
        // An OK to "AT" shows the modem is already in command mode and only needs ATH0. Otherwise
        // come a guard of silence, "+++" without a CR, and up to 2.6 s (1.1 + 1.5) for its OK.
        if (modem_.command("AT", kAnswerTimeout, r, false) == Got::Result && r == ModemResult::Ok) {
            modem_.command("ATH0", kAnswerTimeout, r, false);
            log_.line("modem on hook");
            return;
        }
        modem_.quiet(kGuard);
        if (!modem_.send("+++", false)) return;
        auto deadline = after(kGuard + kEscapeAnswer);
        std::string text;
        // Non-OK results are skipped; a timeout or a port error ends the loop.
        while (modem_.result(deadline, r, text, false) == Got::Result)
            if (r == ModemResult::Ok) {
                modem_.command("ATH0", kAnswerTimeout, r, false);
                log_.line("modem on hook");
                return;
            }
        log_.line("the modem does not answer the escape: only DTR hung it up");
    }

    void dropDtr() {
        log_.line("dropping DTR");
        port_.setDtr(false);
        // DTR is held low for 0.5 s; an interrupted sleep resumes with the time still left.
        struct timespec ts{0, static_cast<long>(kDtrLow * 1e9)};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        port_.setDtr(true);
        dtrDropped_ = true;
    }

    // Reads errno as left by the call that failed; 0 (as when a read returns nothing) reads "no
    // data".
    std::string portError() const { return errno ? std::strerror(errno) : "no data"; }

    static std::string seconds(double s) {
        char buf[32];
        // %g drops trailing zeros: 45 gives "45 s" and 1.5 gives "1.5 s".
        std::snprintf(buf, sizeof buf, "%g s", s);
        return buf;
    }

    // ---- pppd ----

    bool writeSecret() {
        // With no password, no file is made and secretFile_ stays empty.
        if (dial_.password.empty()) return true;
        secretFile_ = (dial_.folder / secretFileName(dial_.handle)).string();
        ::unlink(secretFile_.c_str());
        // The unlink followed by O_EXCL and O_NOFOLLOW means only a newly created file is written,
        // never an existing file or a link at that name.
        int fd = ::open(secretFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            secretFile_.clear();
            return false;
        }
        std::string line = pppdPasswordLine(dial_.password);
        bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        wipe(line);
        if (::close(fd) != 0) ok = false;
        return ok;
    }

    void removeSecret() {
        if (secretFile_.empty()) return;
        ::unlink(secretFile_.c_str());
        secretFile_.clear();
    }

    std::uint32_t runPppd() {
        if (!writeSecret()) {
            removeSecret();
            return fail(ERROR_DISCONNECTION, "cannot write pppd's password file in " + dial_.folder.string());
        }
        // Once the file is written, the password is no longer needed in memory.
        wipe(dial_.password);
        const auto args = pppdArguments(device_, m_, dial_.user, secretFile_);
        std::string shown = m_.pppd;
        for (const auto& a : args) shown += " " + a;
        log_.line("starting " + shown);

        int out[2];
        // pppd's stdout and stderr both go into this pipe, and each line is logged and classified.
        if (::pipe2(out, O_CLOEXEC) != 0) return fail(ERROR_DISCONNECTION, "cannot start pppd: no pipe");
        int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // argv, the lock path and the parent's pid are all prepared before the fork, because the
        // child may make only async-signal-safe calls and must not allocate.
        std::vector<std::string> argStore;
        argStore.push_back(m_.pppd);
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string lockPath = lock_.held() ? lock_.path() : std::string();
        const char* cantRun = "keo-link: pppd could not be run\n";
        const pid_t parent = ::getpid();

        pid_t child = ::fork();
        if (child == 0) {
            // Only async-signal-safe calls until exec.
            if (devnull >= 0) ::dup2(devnull, 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close_range(3, ~0u, 0);
            // Not left holding the line if keo-link is killed (a setuid-root
            // pppd loses this at exec).
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If keo-link died before the prctl, the child has a new parent and would never get
            // the death signal, so it exits instead.
            if (::getppid() != parent) ::_exit(127);
            if (!lockPath.empty()) PortLock::handOverInChild(lockPath.c_str());
            // The child inherited the mask set in Signals; clearing it lets pppd receive SIGTERM,
            // SIGINT and SIGCHLD normally.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
            ::execv(argv[0], argv.data());
            // The failure message goes into the pipe, so it reaches the log as a pppd line before
            // status 127 is reported.
            if (::write(2, cantRun, std::strlen(cantRun)) < 0) {
            }
            ::_exit(127);
        }
        ::close(out[1]);
        if (devnull >= 0) ::close(devnull);
        if (child < 0) {
            ::close(out[0]);
            return fail(ERROR_DISCONNECTION, "cannot start pppd: " + std::string(std::strerror(errno)));
        }
        // From here the lock names the child, and release() and reclaim() accept that.
        if (!lockPath.empty()) lock_.handedTo(child);
        events_.report(RASCS_Authenticate);
        // EOF on `out` can come because the parent closed its copy of the write end above.
        const std::uint32_t error = followPppd(child, out[0]);
        ::close(out[0]);
        // Also removes the file when pppd ended before authentication was reported.
        removeSecret();
        std::string detail;
        // When another process now holds the lock, lockLost_ keeps hangUpOnline from sending
        // commands.
        if (!lock_.reclaim(detail)) {
            lockLost_ = true;
            log_.line(detail);
        }
        return error;
    }

    std::uint32_t followPppd(pid_t child, int out) {
        bool outOpen = true, exited = false, killed = false, hangingUp = false;
        int status = 0;
        bool authed = false, authFailed = false, projected = false, local = false, remote = false;
        Clock::time_point drainUntil{}, killAt{}, nextCount = Clock::now();
        std::string partial, interface;
        std::int64_t lastIn = -1, lastOut = -1;

        // Turns each pppd line into an event. Authenticated and Projected are each reported once,
        // and Connected once both addresses have been seen.
        auto onLine = [&](std::string_view text) {
            log_.line("pppd: " + std::string(text));
            PppdLine l = classifyPppdLine(text);
            auto authenticated = [&] {
                if (authed) return;
                authed = true;
                // The password file is removed as soon as authentication is reported, instead of
                // staying until pppd ends.
                removeSecret();
                events_.report(RASCS_Authenticated);
            };
            switch (l.kind) {
            case PppdLine::Interface: {
                // Only a name of 1 to 15 characters from letters, digits, '_', '-' and '.' is
                // kept; it is later looked up in /proc/net/dev.
                bool ok = !l.value.empty() && l.value.size() < 16;
                for (char c : l.value) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
                if (ok) interface = l.value;
                break;
            }
            case PppdLine::AuthSucceeded: authenticated(); break;
            case PppdLine::AuthFailed: authFailed = true; break;
            case PppdLine::LocalAddress:
            case PppdLine::RemoteAddress:
                // After Connected, further address lines are ignored. An address implies
                // authentication passed, so Authenticated is reported even without a success line.
                if (connected_) break;
                authenticated();
                if (!projected) {
                    projected = true;
                    events_.report(RASCS_Projected);
                }
                (l.kind == PppdLine::LocalAddress ? local : remote) = true;
                if (local && remote) {
                    connected_ = true;
                    events_.report(RASCS_Connected);
                }
                break;
            case PppdLine::Totals:
                // received goes first because traffic() takes bytes in, then bytes out.
                events_.traffic(l.received, l.sent);
                break;
            case PppdLine::Other: break;
            }
        };

        while (true) {
            if (signals_.hangUp && !hangingUp) {
                // Handled once. DTR is dropped first so the line falls even if pppd lingers; pppd
                // then gets SIGTERM and 5 s before SIGKILL. dropDtr sets dtrDropped_, so
                // hangUpOnline does not drop it again.
                hangingUp = true;
                log_.line("hung up by the user");
                dropDtr();
                if (!exited) {
                    ::kill(child, SIGTERM);
                    killAt = Clock::now() + kPppdTermGrace;
                }
            }
            if (!exited) {
                // Reaped with WNOHANG on every pass; SIGCHLD on the signalfd wakes the poll for
                // it.
                pid_t r = ::waitpid(child, &status, WNOHANG);
                if (r == child) {
                    exited = true;
                    drainUntil = Clock::now() + kDrainAfterExit;
                }
            }
            // pppd's scripts may keep its output open after it has gone.
            if (exited && (!outOpen || Clock::now() >= drainUntil)) break;
            if (hangingUp && !exited && !killed && Clock::now() >= killAt) {
                log_.line("pppd did not end: killing it");
                ::kill(child, SIGKILL);
                killed = true;
            }
            // Once connected with a known interface, the counters are read at most once a second
            // and reported only when they change.
            if (connected_ && !interface.empty() && Clock::now() >= nextCount) {
                nextCount = Clock::now() + std::chrono::seconds(1);
                std::ifstream in("/proc/net/dev");
                std::stringstream text;
                text << in.rdbuf();
                if (auto c = netDevCounters(text.str(), interface); c && (c->first != lastIn || c->second != lastOut)) {
                    lastIn = c->first;
                    lastOut = c->second;
                    events_.traffic(c->first, c->second);
                }
            }

            // Waits at most 1 s, and less when the drain time or the kill time comes sooner.
            Clock::time_point wake = Clock::now() + std::chrono::seconds(1);
            if (exited) wake = std::min(wake, drainUntil);
            if (hangingUp && !killed) wake = std::min(wake, killAt);
            // Once output has reached EOF, fd -1 makes poll ignore that slot.
            pollfd p[2] = {{signals_.fd(), POLLIN, 0}, {outOpen ? out : -1, POLLIN, 0}};
            int r = ::poll(p, 2, msUntil(wake));
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            if (p[0].revents & POLLIN) signals_.drain();
            // POLLHUP and POLLERR are included so that EOF or the error is read and outOpen
            // cleared.
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[1024];
                ssize_t n = ::read(out, buf, sizeof buf);
                if (n > 0) {
                    for (ssize_t i = 0; i < n; ++i) {
                        // Lines end at CR or LF and empty lines are dropped. A line is cut at 1024
                        // characters and the rest of it is lost.
                        if (buf[i] == '\n' || buf[i] == '\r') {
                            if (!partial.empty()) onLine(partial);
                            partial.clear();
                        } else if (partial.size() < 1024) {
                            partial += buf[i];
                        }
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    if (!partial.empty()) onLine(partial);
                    partial.clear();
                    outOpen = false;
                }
            }
        }
        if (!exited) {
            // Only after a poll failure: do not leave pppd behind.
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        // Flushes a partial line left when the loop ended at the drain deadline.
        if (!partial.empty()) onLine(partial);

        const bool normal = WIFEXITED(status);
        // A signal death gives -1, so only a real exit status can match 19 below.
        const int code = normal ? WEXITSTATUS(status) : -1;
        const std::string ended =
            normal ? "pppd ended with status " + std::to_string(code) + " (" + pppdExitMeaning(code) + ")"
                   : "pppd was ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        // Precedence: a user hang-up, then a drop after Connected, then a refused login (an
        // auth-failed line, or exit status 19), and otherwise a failure before the link came up.
        if (hangingUp) return fail(ERROR_USER_DISCONNECTION, ended);
        if (connected_) return fail(ERROR_DISCONNECTION, "the line dropped: " + ended);
        if (authFailed || code == 19) return fail(ERROR_AUTHENTICATION_FAILURE, "login refused: " + ended);
        return fail(ERROR_DISCONNECTION, ended + " before the connection was up");
    }

    LinkEvents& events_;
    ModemDial& dial_;
    const ModemSettings& m_;
    // Members are built in this order: modem_ after the port, signals and log it refers to, and
    // destroyed before them. port_ is destroyed before lock_, so the port is closed before the
    // lock is released.
    DialLog log_;
    Signals signals_;
    PortLock lock_;
    Port port_;
    Modem modem_{port_, signals_, log_};
    std::string device_;
    std::string secretFile_;
    // online_ is set after CONNECT, connected_ once both addresses are seen, dtrDropped_ once DTR
    // has been dropped, and lockLost_ when the lock could not be reclaimed.
    bool online_ = false;
    bool connected_ = false;
    bool dtrDropped_ = false;
    bool lockLost_ = false;
};

}  // namespace

std::uint32_t runModemDial(LinkEvents& events, ModemDial& dial) {
    // One ModemLink serves one dial; its destructor removes the password file and wipes the
    // password after run() returns.
    ModemLink link(events, dial);
    return link.run();
}

}  // namespace keo::ras::detail
