// A Hayes modem on a pseudo-terminal: command mode with echo, result codes,
// dialling by a table of numbers, data mode left by "+++" between guard times.
#include "platform/ras/modem_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ras/ras_internal.h"

namespace keo::ras {
namespace {

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

}  // namespace

ModemEmulator::ModemEmulator(ModemEmulatorConfig config) : cfg_(std::move(config)), echo_(cfg_.echo) {}

ModemEmulator::~ModemEmulator() { stop(); }

// Steps run in a fixed order: master, grant and unlock, name, our own open of the slave, raw mode,
// non-blocking master, wake pipe, and only then the thread. On a failure the descriptors opened so
// far stay set and are closed by stop() from the destructor.
bool ModemEmulator::start(std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // ptsname_r fails when the name does not fit these 128 bytes, and start then reports no name.
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = "no pseudo-terminal name";
        return false;
    }
    path_ = name;
    // Holding the terminal open ourselves keeps the master readable while
    // the program that dials closes and reopens it.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = "cannot open " + path_ + ": " + std::strerror(errno);
        return false;
    }
    termios t {};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);  // no echo of our answers before the dialler sets its own mode
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The pipe lets stop() and dropCarrier() interrupt the poll in run(); both ends are
    // non-blocking, so a full pipe never stalls the writer and run() can drain it to empty.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "no pipe";
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// stop_ is set before the wake byte so run() sees it as soon as poll returns, and the join comes
// before the closes so run() never touches a closed descriptor. A second call finds nothing
// joinable and every descriptor at -1, so it does nothing.
void ModemEmulator::stop() {
    if (thread_.joinable()) {
        stop_ = true;
        if (::write(wake_[1], "x", 1) < 0) {
        }
        thread_.join();
    }
    for (int* fd : {&master_, &slave_, &wake_[0], &wake_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

// Returns a copy taken under the mutex, because record() appends from the emulator's thread.
std::vector<std::string> ModemEmulator::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

// Only a flag and a wake-up: run() makes the change on its own thread, and only when the modem is
// online.
void ModemEmulator::dropCarrier() {
    dropRequested_ = true;
    if (::write(wake_[1], "x", 1) < 0) {
    }
}

void ModemEmulator::setObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

// The observer is copied under the lock and called outside it, so an observer may call commands()
// or setObserver() without deadlocking on the non-recursive mutex.
void ModemEmulator::record(const std::string& s) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(s);
        observer = observer_;
    }
    if (observer) observer(s);
}

void ModemEmulator::run() {
    const auto guard = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.guardSeconds));
    while (!stop_) {
        // The poll wakes at least every 200 ms, and sooner when a dial result or the silence after
        // "+++" falls due.
        auto wake = Clock::now() + std::chrono::milliseconds(200);
        if (dialling_) wake = std::min(wake, dialDone_);
        if (online_ && pluses_ == 3) wake = std::min(wake, lastData_ + guard);
        // Rounding up keeps the poll from returning just before the deadline and spinning; a
        // deadline already past polls with 0.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(p, 2, ms < 0 ? 0 : static_cast<int>(ms));
        // Draining the wake pipe lets the next poll block again.
        if (p[1].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        if (stop_) break;
        // exchange() clears the request even in command mode, so a drop asked for while offline is
        // discarded rather than kept for a later call.
        if (dropRequested_.exchange(false) && online_) {
            online_ = false;
            pluses_ = 0;
            answer("NO CARRIER");
        }
        if (p[0].revents & POLLIN) {
            char buf[512];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) onBytes(buf, static_cast<std::size_t>(n));
        }
        const auto now = Clock::now();
        if (dialling_ && now >= dialDone_) {
            dialling_ = false;
            // An empty result comes from the silent rule: the dial just ends and nothing is sent.
            if (!dialResult_.empty()) {
                answer(dialResult_);
                // Any result starting with CONNECT, such as "CONNECT 33600", enters data mode.
                // lastData_ is set here so the silence before "+++" counts from the connect.
                if (dialResult_.rfind("CONNECT", 0) == 0) {
                    online_ = true;
                    pluses_ = 0;
                    lastData_ = now;
                }
            }
        }
        // The escape takes effect only after three pluses followed by a full guard of silence. Any
        // byte in that time resets pluses_ in onBytes(). With a 0.5 s guard: a pause, "+++", then
        // 0.5 s of quiet gives OK.
        if (online_ && pluses_ == 3 && now - lastData_ >= guard) {
            online_ = false;
            pluses_ = 0;
            record("+++");
            answer("OK");
        }
    }
}

void ModemEmulator::onBytes(const char* data, std::size_t size) {
    const auto now = Clock::now();
    const auto guard = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.guardSeconds));
    if (online_) {
        // The escape: "+++" after a silence; it counts once a silence follows.
        for (std::size_t i = 0; i < size; ++i) {
            // The first plus needs a guard's silence since the last data; the second and third
            // only have to follow it. A fourth plus, or any other byte, resets the count to 0.
            // Every byte of one chunk shares the same timestamp.
            if (data[i] == '+' && (pluses_ > 0 || now - lastData_ >= guard) && pluses_ < 3)
                ++pluses_;
            else
                pluses_ = 0;
        }
        lastData_ = now;
        return;
    }
    // While a dial is pending, the whole chunk is discarded and answered with NO CARRIER.
    if (dialling_) {
        // Any key stops a dial.
        dialling_ = false;
        answer("NO CARRIER");
        return;
    }
    // In Silent mode nothing is echoed, recorded or answered.
    if (cfg_.mode == ModemEmulatorConfig::Mode::Silent) return;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        // ignored_ is raised in command(), so echo resumes with the first byte after the CR that
        // ends the last ignored command.
        const bool heard = ignored_ >= cfg_.ignoreFirst;
        if (echo_ && heard && cfg_.mode == ModemEmulatorConfig::Mode::Normal) sendRaw(std::string(1, c));
        // CR ends a command and LF is dropped. A line is capped at 256 characters; bytes beyond
        // that are lost.
        if (c == '\r') {
            std::string line;
            line.swap(buffer_);
            command(line);
        } else if (c != '\n' && buffer_.size() < 256) {
            buffer_ += c;
        }
    }
}

void ModemEmulator::command(std::string line) {
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) return;
    // Ignored commands are still recorded, so a test can see them, but they get no answer.
    if (ignored_ < cfg_.ignoreFirst) {
        ++ignored_;
        record(line);
        return;
    }
    record(line);
    if (cfg_.mode == ModemEmulatorConfig::Mode::Garbage) {
        // The literal's length is given explicitly so every byte of it is sent, followed by a
        // second fixed line.
        sendRaw(std::string("\x7f\xfe#!~q", 7) + "\r\n" + "0K?" + "\r\n");
        return;
    }
    const std::string u = upper(line);
    // A line not starting with AT gets no answer, only its echo.
    if (u.rfind("AT", 0) != 0) return;
    if (!cfg_.errorOn.empty() && u.find(upper(cfg_.errorOn)) != std::string::npos) {
        answer("ERROR");
        return;
    }
    auto skipDigits = [&](std::size_t& i) {
        while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i;
    };
    // Walks the commands after "AT": each letter consumes its own digits, unknown letters
    // included, and a single OK answers the whole line.
    for (std::size_t i = 2; i < u.size();) {
        const char c = u[i++];
        switch (c) {
        case 'Z':
            echo_ = cfg_.echo;
            skipDigits(i);
            break;
        case 'E':
            // E and E1 turn echo on, E0 turns it off.
            echo_ = !(i < u.size() && u[i] == '0');
            skipDigits(i);
            break;
        case 'H':
            online_ = false;
            skipDigits(i);
            break;
        case 'D': {
            // D takes the rest of the line, in its original case, as the number, so nothing after
            // it runs and no OK is sent; run() answers once dialSeconds have passed. The first
            // rule in this fixed order that matches decides, and a number matching none gets
            // connectText.
            const std::string number = line.substr(i);
            const std::string digits = detail::dialledDigits(number);
            using detail::ruleMatches;
            if (ruleMatches(cfg_.noDialTone, digits)) dialResult_ = "NO DIALTONE";
            else if (ruleMatches(cfg_.noDialTone2, digits)) dialResult_ = "NO DIAL TONE";
            else if (ruleMatches(cfg_.busy, digits)) dialResult_ = "BUSY";
            else if (ruleMatches(cfg_.noAnswer, digits)) dialResult_ = "NO ANSWER";
            else if (ruleMatches(cfg_.noCarrier, digits)) dialResult_ = "NO CARRIER";
            else if (ruleMatches(cfg_.error, digits)) dialResult_ = "ERROR";
            else if (ruleMatches(cfg_.silent, digits)) dialResult_.clear();
            else dialResult_ = cfg_.connectText;
            dialling_ = true;
            dialDone_ = Clock::now() +
                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.dialSeconds));
            return;
        }
        case '&':
            // & consumes the following letter, then its digits: "&D2" skips "D2".
            if (i < u.size()) ++i;
            skipDigits(i);
            break;
        case '+':
            i = u.size();  // extended commands take the rest of the line
            break;
        // Covers register forms such as "S7=60" and "S0?": digits, then '=' or '?', then digits.
        case 'S':
            skipDigits(i);
            if (i < u.size() && (u[i] == '=' || u[i] == '?')) ++i;
            skipDigits(i);
            break;
        default:
            skipDigits(i);
            break;
        }
    }
    answer("OK");
}

void ModemEmulator::answer(const std::string& result) {
    // The delay sleeps on the emulator's thread, so incoming bytes wait for it too.
    if (cfg_.answerDelay > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(cfg_.answerDelay));
    sendRaw(cfg_.lineEnd + result + cfg_.lineEnd);
}

void ModemEmulator::sendRaw(const std::string& bytes) {
    std::size_t done = 0;
    int spins = 0;
    // On EAGAIN it waits up to 20 ms for room, at most 100 times (about 2 s), then gives up with
    // the rest unsent; any other error abandons the write at once.
    while (done < bytes.size() && spins < 100) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 20);
            ++spins;
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

}  // namespace keo::ras
