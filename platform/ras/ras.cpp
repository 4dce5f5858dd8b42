// The remote-access service: each dial runs in a detached keo-link process that
// holds the line and records itself in the runtime folder; this side starts
// it, relays its progress to the notifier, and finds, watches and hangs up
// connections through the records.
#include "platform/ras/ras.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ras/ras_internal.h"

namespace keo::ras {

using namespace detail;

namespace {

constexpr std::size_t kMaxPhoneNumber = 128;
constexpr std::size_t kMaxCredential = 256;
constexpr auto kHelloTimeout = std::chrono::seconds(10);
// A modem holder drops DTR, ends pppd and may need the escape and ATH0.
constexpr auto kHangUpGrace = std::chrono::seconds(15);
constexpr auto kKillGrace = std::chrono::seconds(2);

// A dial of this process whose progress is still being relayed. Once this
// process hangs the connection up, no further report reaches its notifier.
struct Watch {
    std::atomic<bool> cancelled{false};
};

struct Watches {
    std::mutex mutex;
    std::map<ConnHandle, std::shared_ptr<Watch>> byHandle;
};

// Never destroyed: relay threads may still run while the process exits.
Watches& watches() {
    static auto* w = new Watches;
    return *w;
}

void cancelWatch(ConnHandle h) {
    auto& w = watches();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.byHandle.find(h);
    if (it != w.byHandle.end()) it->second->cancelled = true;
}

std::filesystem::path ownExeFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

std::optional<std::string> linkProgram() {
    auto beside = ownExeFolder() / kLinkProgram;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    if (const char* env = std::getenv("KEO_LINK"); env && *env && ::access(env, X_OK) == 0) return std::string(env);
    return std::nullopt;
}

// The name the holder processes run under (the kernel keeps 15 bytes of it).
std::string linkProcessName() {
    auto program = linkProgram();
    std::string name = program ? std::filesystem::path(*program).filename().string() : kLinkProgram;
    return name.substr(0, 15);
}

bool readFully(int fd, void* buf, std::size_t size) {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the helper's Hello within the time limit.
bool readHello(int fd, Hello& hello) {
    auto deadline = std::chrono::steady_clock::now() + kHelloTimeout;
    auto* p = reinterpret_cast<char*>(&hello);
    std::size_t done = 0;
    while (done < sizeof hello) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::read(fd, p + done, sizeof hello - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Starts keo-link in a session of its own, orphaned so that it outlives us and
// never becomes our zombie. Its fd 3 is `fd`; stdin, stdout and stderr are
// /dev/null. Returns false when it could not be started.
bool spawnDetached(const std::string& program, int fd) {
    // Both descriptors above the ones the child sets up, so no dup2 there can
    // overwrite the other.
    int link = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int devnull = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, 10);
    if (opened >= 0) ::close(opened);
    if (link < 0 || devnull < 0) {
        if (link >= 0) ::close(link);
        if (devnull >= 0) ::close(devnull);
        return false;
    }
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    // Only async-signal-safe calls after fork.
    pid_t child = ::fork();
    if (child < 0) {
        ::close(link);
        ::close(devnull);
        return false;
    }
    if (child == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        if (::dup2(link, kLinkFd) < 0 || ::dup2(devnull, 0) < 0 || ::dup2(devnull, 1) < 0 ||
            ::dup2(devnull, 2) < 0)
            ::_exit(127);
        ::close_range(kLinkFd + 1, ~0u, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(link);
    ::close(devnull);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Relays the helper's reports to the notifier, one after another, until the
// dial ends; a helper that vanishes without a final report is a lost line.
void relay(int fd, ConnHandle handle, std::shared_ptr<Watch> watch, Notifier notifier) {
    bool ended = false;
    Progress p{};
    while (readFully(fd, &p, sizeof p)) {
        if (watch->cancelled) break;
        notifier(p.state, p.state == RASCS_Disconnected ? p.error : 0);
        if (p.state == RASCS_Disconnected) {
            ended = true;
            break;
        }
    }
    if (!ended && !watch->cancelled) notifier(RASCS_Disconnected, ERROR_PORT_DISCONNECTED);
    ::close(fd);
    auto& w = watches();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.byHandle.find(handle);
    if (it != w.byHandle.end() && it->second == watch) w.byHandle.erase(it);
}

// Waits until that process has gone, polling; false when the time ran out.
bool waitGone(pid_t pid, std::uint64_t start, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (processRunning(pid, start)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

std::filesystem::path phonebookPath() {
    if (const char* p = std::getenv("KEO_PHONEBOOK"); p && *p) return p;
    std::filesystem::path config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        config = x;
    } else {
        const char* home = std::getenv("HOME");
        config = std::filesystem::path(home && *home ? home : "/") / ".config";
    }
    return config / "keo" / "phonebook.ini";
}

std::filesystem::path runtimeFolder() {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') return std::filesystem::path(x) / "keo-ras";
    return std::filesystem::path("/tmp") / ("keo-ras-" + std::to_string(::geteuid()));
}

bool validEntryName(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    for (unsigned char c : name)
        if (c == '\\' || c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::uint32_t Dial(const DialParams& params, Notifier notifier, ConnHandle& out) {
    out = 0;
    if (!validEntryName(params.entryName)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (params.phoneNumber.size() > kMaxPhoneNumber || params.userName.size() > kMaxCredential ||
        params.password.size() > kMaxCredential)
        return ERROR_INVALID_PARAMETER;

    std::error_code ec;
    auto phonebook = std::filesystem::absolute(phonebookPath(), ec);
    if (ec) return ERROR_CANNOT_OPEN_PHONEBOOK;
    PhonebookEntry entry;
    if (auto r = findEntry(phonebook, params.entryName, entry)) return r;
    auto program = linkProgram();
    if (!program) return ERROR_PORT_NOT_AVAILABLE;

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return ERROR_PORT_NOT_AVAILABLE;
    const bool started = spawnDetached(*program, sv[1]);
    ::close(sv[1]);
    if (!started) {
        ::close(sv[0]);
        return ERROR_PORT_NOT_AVAILABLE;
    }
    // The credentials travel over the socket only: never in an argument
    // list or the environment, where other users could read them.
    DialRequest req{phonebook.string(), params.entryName, params.phoneNumber, params.userName, params.password};
    std::string bytes = encodeRequest(req);
    const bool sent = sendAll(sv[0], bytes);
    std::fill(bytes.begin(), bytes.end(), '\0');
    std::fill(req.password.begin(), req.password.end(), '\0');
    ::shutdown(sv[0], SHUT_WR);
    Hello hello{};
    if (!sent || !readHello(sv[0], hello)) {
        // Closing our end makes a late helper give up its line by itself.
        ::close(sv[0]);
        return ERROR_PORT_NOT_AVAILABLE;
    }
    if (hello.result != SUCCESS || hello.handle == 0) {
        ::close(sv[0]);
        return hello.result != SUCCESS ? hello.result : ERROR_PORT_NOT_AVAILABLE;
    }
    out = hello.handle;
    if (!notifier) {
        ::close(sv[0]);
        return SUCCESS;
    }
    auto watch = std::make_shared<Watch>();
    {
        auto& w = watches();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.byHandle[hello.handle] = watch;
    }
    std::thread(relay, sv[0], hello.handle, watch, std::move(notifier)).detach();
    return SUCCESS;
}

std::uint32_t HangUp(ConnHandle handle) {
    if (handle == 0) return ERROR_INVALID_HANDLE;
    cancelWatch(handle);
    const pid_t pid = handlePid(handle);
    const std::uint64_t start = handleStart(handle);
    auto folder = usableRuntimeFolder(false);
    std::optional<Record> rec;
    if (folder) rec = readRecord(*folder, handle);
    if (!rec) {
        // A holder that has just ended its dial is on its way out: let it go
        // first, so that the line is free when we return.
        auto info = readProc(pid);
        if (info && info->startTicks == start && info->comm == linkProcessName()) waitGone(pid, start, kHangUpGrace);
        return ERROR_INVALID_HANDLE;
    }
    if (!holderAlive(*rec)) {
        removeRecord(*folder, handle);
        return ERROR_INVALID_HANDLE;
    }
    ::kill(pid, SIGTERM);
    if (!waitGone(pid, start, kHangUpGrace)) {
        if (processRunning(pid, start, rec->program)) ::kill(pid, SIGKILL);
        waitGone(pid, start, kKillGrace);
    }
    removeRecord(*folder, handle);
    return SUCCESS;
}

std::uint32_t EnumConnections(std::vector<Connection>& out, std::size_t capacity) {
    out.clear();
    auto folder = usableRuntimeFolder(false);
    if (!folder) return SUCCESS;
    std::vector<Connection> found;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(*folder, ec)) {
        const std::string name = item.path().filename().string();
        if (name.size() != 21 || name.substr(16) != ".conn") continue;
        ConnHandle h = 0;
        auto [end, err] = std::from_chars(name.data(), name.data() + 16, h, 16);
        if (err != std::errc() || end != name.data() + 16 || recordFileName(h) != name) continue;
        auto rec = readRecord(*folder, h);
        if (!rec) continue;
        if (!holderAlive(*rec)) {
            removeRecord(*folder, h);
            continue;
        }
        found.push_back(rec->conn);
    }
    std::sort(found.begin(), found.end(), [](const Connection& a, const Connection& b) {
        return a.startedAt != b.startedAt ? a.startedAt < b.startedAt : a.handle < b.handle;
    });
    if (found.size() > capacity) return ERROR_BUFFER_TOO_SMALL;
    out = std::move(found);
    return SUCCESS;
}

std::uint32_t GetConnectStatus(ConnHandle handle, Connection& out) {
    if (handle == 0) return ERROR_INVALID_HANDLE;
    auto folder = usableRuntimeFolder(false);
    if (!folder) return ERROR_INVALID_HANDLE;
    auto rec = readRecord(*folder, handle);
    if (!rec) return ERROR_INVALID_HANDLE;
    if (!holderAlive(*rec)) {
        removeRecord(*folder, handle);
        return ERROR_INVALID_HANDLE;
    }
    out = rec->conn;
    return SUCCESS;
}

std::uint32_t EnumEntries(std::vector<std::string>& out, std::size_t capacity) {
    out.clear();
    std::vector<std::string> names;
    if (auto r = entryNames(phonebookPath(), names)) return r;
    if (names.size() > capacity) return ERROR_BUFFER_TOO_SMALL;
    out = std::move(names);
    return SUCCESS;
}

}  // namespace keo::ras
