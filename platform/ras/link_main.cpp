// keo-link: holds one dial-up connection for as long as it lives.
//
// Started detached by the remote-access service with a socket on fd 3: it
// reads the dial request there, answers with the connection's handle, then
// reports every state of the dial. It records the connection in the runtime
// folder, keeps the line when the dialing process goes away, and drops it on
// SIGTERM (a hang-up) or when the line drops by itself. The line is the
// simulated one, or a serial modem handed to pppd (modem_link.cpp).
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "platform/ras/modem.h"
#include "platform/ras/ras_internal.h"

using namespace keo::ras;
using namespace keo::ras::detail;

namespace {

sigset_t hangUpSignals;
int linkFd = kLinkFd;
bool linkOpen = true;
double timeScale = 1.0;
std::mt19937 rng;

double readTimeScale() {
    const char* v = std::getenv("KEO_SIM_TIMESCALE");
    if (!v || !*v) return 1.0;
    double d = 1.0;
    auto [end, ec] = std::from_chars(v, v + std::char_traits<char>::length(v), d);
    if (ec != std::errc() || *end != '\0' || !(d >= 0) || !std::isfinite(d)) return 1.0;
    return d;
}

void send(const void* data, std::size_t size) {
    // Nobody listening (the dialer has gone) is no reason to drop the line.
    if (!linkOpen) return;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(linkFd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            linkOpen = false;
            return;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Sleeps `seconds` of real time; true when a hang-up came meanwhile.
bool pauseReal(double seconds) {
    auto left = std::chrono::duration<double>(seconds);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(left);
    while (true) {
        auto now = std::chrono::steady_clock::now();
        auto wait = deadline > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now)
                                   : std::chrono::nanoseconds(0);
        timespec ts{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
        int sig = ::sigtimedwait(&hangUpSignals, nullptr, &ts);
        if (sig > 0) return true;
        if (errno == EAGAIN) return false;  // the time is up
    }
}

// The same in simulated time.
bool pause(double seconds) { return pauseReal(seconds * timeScale); }

class Line : public LinkEvents {
public:
    Line(std::filesystem::path folder, Record rec) : folder_(std::move(folder)), rec_(std::move(rec)) {}

    bool record() { return writeRecord(folder_, rec_); }

    void report(std::uint32_t state) override {
        rec_.conn.state = state;
        if (state == RASCS_Connected) {
            rec_.conn.connectedAt = static_cast<std::int64_t>(std::time(nullptr));
            rec_.conn.bytesIn = 0;
            rec_.conn.bytesOut = 0;
        }
        record();
        Progress p{state, 0};
        send(&p, sizeof p);
    }

    // The record goes first: whoever hears of the disconnection finds the
    // connection already gone.
    [[noreturn]] void end(std::uint32_t error) {
        removeRecord(folder_, rec_.conn.handle);
        Progress p{RASCS_Disconnected, error};
        send(&p, sizeof p);
        ::close(linkFd);
        std::exit(0);
    }

    void traffic(std::int64_t bytesIn, std::int64_t bytesOut) override {
        rec_.conn.bytesIn = bytesIn;
        rec_.conn.bytesOut = bytesOut;
        record();
    }

    // Simulated traffic, so that a monitor has figures to show.
    void countTraffic() {
        rec_.conn.bytesIn += std::uniform_int_distribution<int>(200, 2400)(rng);
        rec_.conn.bytesOut += std::uniform_int_distribution<int>(40, 500)(rng);
        record();
    }

private:
    std::filesystem::path folder_;
    Record rec_;
};

void playSim(Line& line, const SimPlan& plan) {
    auto step = [&](std::uint32_t state, double seconds) {
        line.report(state);
        if (pause(seconds)) line.end(ERROR_USER_DISCONNECTION);
    };
    step(RASCS_OpenPort, 0.3);
    step(RASCS_PortOpened, 0.2);
    step(RASCS_ConnectDevice, plan.dialSeconds);
    if (plan.error) line.end(plan.error);
    step(RASCS_DeviceConnected, 0.1);
    step(RASCS_AllDevicesConnected, 0.1);
    step(RASCS_Authenticate, 1.0);
    if (plan.authFails) line.end(ERROR_AUTHENTICATION_FAILURE);
    step(RASCS_Authenticated, 0.5);
    step(RASCS_Projected, 0.3);
    line.report(RASCS_Connected);

    // One simulated second per traffic count, at least 50 ms of real time.
    const double tick = std::max(timeScale, 0.05);
    const double dropAt = plan.dropAfter >= 0 ? plan.dropAfter * timeScale : -1;
    double online = 0;
    while (true) {
        double wait = tick;
        if (dropAt >= 0) {
            if (online >= dropAt) line.end(ERROR_DISCONNECTION);
            wait = std::min(wait, dropAt - online);
        }
        if (pauseReal(wait)) line.end(ERROR_USER_DISCONNECTION);
        online += wait;
        line.countTraffic();
    }
}

std::uint64_t ownStartTicks() {
    auto info = readProc(::getpid());
    return info ? info->startTicks : 0;
}

std::string ownName() {
    auto info = readProc(::getpid());
    return info ? info->comm : std::string(kLinkProgram);
}

[[noreturn]] void refuse(std::uint32_t error) {
    Hello h{error, 0, 0};
    send(&h, sizeof h);
    std::exit(1);
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    sigemptyset(&hangUpSignals);
    sigaddset(&hangUpSignals, SIGTERM);
    sigaddset(&hangUpSignals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &hangUpSignals, nullptr);
    ::umask(077);

    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(linkFd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        std::fprintf(stderr, "keo-link holds a connection for the dialer and is not run by hand.\n");
        return 2;
    }

    std::string raw;
    char buf[4096];
    while (raw.size() <= kMaxRequest) {
        ssize_t n = ::read(linkFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    auto req = decodeRequest(raw);
    std::fill(raw.begin(), raw.end(), '\0');
    if (!req) refuse(ERROR_INVALID_PARAMETER);
    // Holding no folder of the dialer's busy.
    if (::chdir("/") != 0) refuse(ERROR_PORT_NOT_AVAILABLE);

    PhonebookEntry entry;
    if (!validEntryName(req->entry)) refuse(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    if (auto r = findEntry(req->phonebook, req->entry, entry)) refuse(r);
    const std::string number = req->number.empty() ? entry.phoneNumber : req->number;

    timeScale = readTimeScale();
    rng.seed(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    SimPlan plan;
    if (!entry.modem) {
        plan = planSimDial(entry, number, req->user, req->password,
                           std::uniform_real_distribution<double>(0.0, 1.0)(rng));
        std::fill(req->password.begin(), req->password.end(), '\0');
    }

    auto folder = usableRuntimeFolder(true);
    const std::uint64_t start = ownStartTicks();
    if (!folder || start == 0) refuse(ERROR_PORT_NOT_AVAILABLE);

    Record rec;
    rec.conn.handle = makeHandle(::getpid(), start);
    rec.conn.entryName = entry.name;
    rec.conn.deviceType = entry.modem ? "modem" : "sim";
    rec.conn.deviceName = entry.device;
    rec.conn.phoneNumber = number;
    rec.conn.pid = ::getpid();
    rec.conn.startedAt = static_cast<std::int64_t>(std::time(nullptr));
    rec.conn.state = RASCS_OpenPort;
    rec.pidStart = start;
    rec.program = ownName();
    Line line(*folder, rec);
    if (!line.record()) refuse(ERROR_PORT_NOT_AVAILABLE);

    Hello hello{SUCCESS, 0, rec.conn.handle};
    send(&hello, sizeof hello);
    if (!linkOpen) {
        // The dialing process gave up waiting for us: it never got the handle.
        removeRecord(*folder, rec.conn.handle);
        return 1;
    }
    if (entry.modem) {
        ModemDial dial{*folder, rec.conn.handle, entry, number, req->user, req->password};
        std::fill(req->password.begin(), req->password.end(), '\0');
        line.end(runModemDial(line, dial));
    }
    playSim(line, plan);
}
