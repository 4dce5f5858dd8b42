/*
 * Implements the start-up helpers: switch parsing, finding the program folder, a process-wide file
 * lock kept in function-local statics, and a per-user local-socket name that reveals a live dialer
 * window. setInstanceLockFile must be called before TakeInstanceLock can succeed.
 * waitForRunningDialer does all its lock attempts, window checks and sleeps through WaitOps
 * callbacks, so its timing loop can be driven by a script without real waiting.
 */
#include "dialer/shell/instance.h"

#include <QLocalSocket>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "platform/system/system.h"

namespace keo::dialer {
namespace {

// The function-local static gives the process one lock object, built on first use.
keo::sys::FileLock& lockHandle() {
    static keo::sys::FileLock lock;
    return lock;
}

std::filesystem::path& lockPath() {
    static std::filesystem::path path;
    return path;
}

std::string withSlash(std::string folder) {
    // E.g. "/opt/x" becomes "/opt/x/", "/" stays as it is, and an empty string becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

StartupSwitches parseSwitches(const std::vector<std::string>& args) {
    StartupSwitches s;
    if (args.empty()) return s;
    const bool single = args.size() == 1;
    // E.g. {"-D", "x"} sets only waitMode, while {"-D"} sets both waitMode and configDisabled.
    s.bypassLock = single && args[0] == "-Z";
    s.waitMode = args[0] == "-D";
    s.configDisabled = single && args[0] == "-D";
    return s;
}

std::string programFolderOf(const std::string& argv0) {
    std::error_code ec;
    if (argv0.find('/') != std::string::npos) {
        std::filesystem::path folder = std::filesystem::path(argv0).parent_path();
        if (folder.empty()) folder = "/";
        const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
        // A relative folder is resolved against the current directory, and the relative folder is
        // kept if absolute fails. E.g. "bin/../rvk" gives the current directory plus "/".
        return withSlash((ec ? folder : absolute).lexically_normal().string());
    }
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If /proc/self/exe cannot be read, the current directory is used; if that also fails, the
    // empty path becomes "/".
    if (ec) return withSlash(std::filesystem::current_path(ec).string());
    return withSlash(exe.parent_path().string());
}

void setInstanceLockFile(const std::filesystem::path& file) { lockPath() = file; }
const std::filesystem::path& instanceLockFile() { return lockPath(); }

bool TakeInstanceLock() {
    // An unset path fails, so a missing setInstanceLockFile call looks the same as another dialer
    // holding the lock.
    if (lockPath().empty()) return false;
    return lockHandle().take(lockPath());
}

void ReleaseInstanceLock() { lockHandle().release(); }

bool instanceLockHeld() { return lockHandle().held(); }

QString dialerWindowServerName() {
    // The per-user runtime folder keeps other users from squatting the name.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec))
            return QString::fromLocal8Bit(runtime) + QStringLiteral("/TfrmDisca");
    }
    // Without a usable runtime folder, the uid in the name keeps different users apart.
    return QStringLiteral("TfrmDisca-%1").arg(::getuid());
}

bool dialerWindowExists() {
    QLocalSocket socket;
    socket.connectToServer(dialerWindowServerName());
    // Only a live listener accepts the connection; a stale socket file, or no file at all, fails
    // within 1000 ms at most.
    const bool found = socket.waitForConnected(1000);
    socket.abort();
    return found;
}

void waitForRunningDialer(const WaitOps& ops) {
    ops.sleep(kFirstWait);
    for (;;) {
        // The lock is tried first on every pass, so a freed lock ends the wait without a window
        // check.
        if (ops.takeLock()) break;
        if (ops.windowExists()) {
            do ops.sleep(kWindowPoll);
            while (ops.windowExists());
            continue;  // the window has gone: try the lock at once
        }
        // No window, yet the lock is taken (a dialer starting or finishing, or a
        // folder that cannot be written): try again soon without spinning a core.
        ops.sleep(kNoWindowPause);
    }
    // The lock was only taken to learn that the other dialer ended, so it is released before
    // returning.
    ops.releaseLock();
    ops.sleep(kAfterLockWait);
}

}  // namespace keo::dialer
