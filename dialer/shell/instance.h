#pragma once
// Start-up of the dialer process: the command-line switches, the program
// folder, the single-instance lock "RVK.LCK" and the wait of a "-D" start.
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace keo::dialer {

// What the arguments after the program path ask for. Each switch is the whole
// first argument, compared with case.
struct StartupSwitches {
    bool bypassLock = false;      // "-Z" as the single argument
    bool waitMode = false;        // "-D" as the first argument, whatever follows
    bool configDisabled = false;  // "-D" as the single argument
};
StartupSwitches parseSwitches(const std::vector<std::string>& args);

// The folder of the program path the process was started with (argv[0]),
// ending with "/". A path without a folder part was found through PATH, so the
// folder of the running executable is used instead.
std::string programFolderOf(const std::string& argv0);

// The process's single-instance lock, on programFolder + "RVK.LCK".
void setInstanceLockFile(const std::filesystem::path& file);
const std::filesystem::path& instanceLockFile();
// Opens the lock file exclusively; false (and no handle kept) when another
// process holds it or it cannot be opened for reading and writing.
bool TakeInstanceLock();
// Closes the lock handle; nothing when none is held.
void ReleaseInstanceLock();
bool instanceLockHeld();

// The stand-in for looking up a top-level window of class "TfrmDisca": the
// main window listens on this per-user local socket while it exists.
QString dialerWindowServerName();
bool dialerWindowExists();

// The wait of a "-D" start whose lock is taken: sleep 1 s, then try the lock;
// while a dialer window exists look again every 300 ms, and when none exists
// pause briefly before the next try; once the lock is obtained release it,
// sleep 3 s and return. Never shows a window.
struct WaitOps {
    std::function<bool()> takeLock;
    std::function<void()> releaseLock;
    std::function<bool()> windowExists;
    std::function<void(std::chrono::milliseconds)> sleep;
};
inline constexpr std::chrono::milliseconds kFirstWait{1000};
inline constexpr std::chrono::milliseconds kWindowPoll{300};
inline constexpr std::chrono::milliseconds kNoWindowPause{200};
inline constexpr std::chrono::milliseconds kAfterLockWait{3000};
void waitForRunningDialer(const WaitOps& ops);

}  // namespace keo::dialer
