/*
 * Tests the start-up helpers. It checks switch parsing against a table of argument lists, folder
 * resolution against the current directory and /proc/self/exe, and the instance lock against a
 * second FileLock on the same file. It also checks the window look-up against a real QLocalServer
 * and the wait loop driven by WaitScript. WaitScript answers each WaitOps callback from a script
 * and records every call, so each case compares the exact sequence of lock tries, window checks
 * and sleeps. The lock and look-up tests change process-wide state: the lock path, and
 * XDG_RUNTIME_DIR through ScopedEnv.
 */
#include "dialer/shell/instance.h"

#include <gtest/gtest.h>

#include <QLocalServer>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/system/system.h"
#include "tests/support/test_support.h"

namespace keo::dialer {
namespace {

using Args = std::vector<std::string>;

TEST(StartupSwitches, OnlyTheWholeFirstArgumentCountsWithCase) {
    struct Case {
        Args args;
        bool bypass, wait, configOff;
    } cases[] = {
        {{}, false, false, false},
        {{"-Z"}, true, false, false},
        {{"-Z", "x"}, false, false, false},  // an extra argument stops -Z
        {{"x", "-Z"}, false, false, false},
        {{"-z"}, false, false, false},
        {{"-ZZ"}, false, false, false},
        {{"-D"}, false, true, true},
        {{"-D", "x"}, false, true, false},  // still waits, but "Configurar" stays usable
        {{"-D", "-Z"}, false, true, false},
        {{"-d"}, false, false, false},
        {{"-Dx"}, false, false, false},
        {{"x", "-D"}, false, false, false},
        {{" -D"}, false, false, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Labels each case by its bracketed arguments, e.g. "[-D][x]"; the empty list shows as an
        // empty trace.
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const StartupSwitches s = parseSwitches(c.args);
        EXPECT_EQ(s.bypassLock, c.bypass);
        EXPECT_EQ(s.waitMode, c.wait);
        EXPECT_EQ(s.configDisabled, c.configOff);
    }
}

// Relative start paths resolve against the test's current directory, so these expectations depend
// on cwd.
TEST(ProgramFolder, IsTheFolderOfTheStartPathWithATrailingSlash) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(programFolderOf("/opt/KEO Discador/rvk"), "/opt/KEO Discador/");
    EXPECT_EQ(programFolderOf("/rvk"), "/");
    EXPECT_EQ(programFolderOf("./bin/rvk"), cwd + "/bin/");
    EXPECT_EQ(programFolderOf("bin/../rvk"), cwd + "/");
    // A bare name was found through PATH: the running executable's folder.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(programFolderOf("rvk"), self);
    EXPECT_EQ(programFolderOf(""), self);
}

TEST(InstanceLock, OnlyAnOpenHandleCounts) {
    test::TempDir dir;
    const auto file = dir / "RVK.LCK";
    setInstanceLockFile(file);

    // A file left by an earlier run blocks nothing, and is not truncated.
    test::writeFile(file, "left over");
    // Taking the lock succeeds over an existing file and leaves its content untouched.
    ASSERT_TRUE(TakeInstanceLock());
    EXPECT_TRUE(instanceLockHeld());
    EXPECT_EQ(test::readFile(file), "left over");

    keo::sys::FileLock other;  // another process's attempt
    EXPECT_FALSE(other.take(file));
    ReleaseInstanceLock();
    EXPECT_FALSE(instanceLockHeld());
    EXPECT_TRUE(std::filesystem::exists(file));  // never deleted
    ASSERT_TRUE(other.take(file));
    // While another handle holds the file, the process lock fails and stays unheld.
    EXPECT_FALSE(TakeInstanceLock());
    EXPECT_FALSE(instanceLockHeld());
    other.release();
    ReleaseInstanceLock();  // nothing held: nothing happens

    // A folder where the file cannot be created counts as a running dialer.
    setInstanceLockFile(dir / "missing" / "RVK.LCK");
    // A path under a missing folder fails the same way a held lock does.
    EXPECT_FALSE(TakeInstanceLock());
    EXPECT_FALSE(instanceLockHeld());
}

TEST(DialerWindowLookup, SeesAListeningWindowAndNotAStaleSocket) {
    test::TempDir runtime;
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    const QString name = dialerWindowServerName();
    EXPECT_EQ(name.toStdString(), (runtime / "TfrmDisca").string());
    // Before any server listens on the name, the look-up finds nothing.
    EXPECT_FALSE(dialerWindowExists());
    {
        QLocalServer server;
        ASSERT_TRUE(server.listen(name));
        EXPECT_TRUE(dialerWindowExists());
    }
    // Once the server is destroyed, the look-up fails again.
    EXPECT_FALSE(dialerWindowExists());
    test::writeFile(runtime / "TfrmDisca", "");  // not a socket
    EXPECT_FALSE(dialerWindowExists());
}

// The wait of "-D", driven by a script of lock results and window sightings.
class WaitScript {
public:
    std::vector<bool> lockResults;    // consumed in order; then true
    std::vector<bool> windowResults;  // consumed in order; then false
    std::vector<std::string> calls;

    // Each callback appends a label to calls before it returns, so the recorded order is what the
    // wait test compares.
    WaitOps ops() {
        return WaitOps{
            [this] {
                const bool r = next(lockResults, lockAt_, true);
                calls.push_back(r ? "lock:ok" : "lock:busy");
                return r;
            },
            [this] { calls.push_back("release"); },
            [this] {
                const bool r = next(windowResults, windowAt_, false);
                calls.push_back(r ? "window" : "no-window");
                return r;
            },
            [this](std::chrono::milliseconds ms) { calls.push_back("sleep " + std::to_string(ms.count())); },
        };
    }

private:
    static bool next(const std::vector<bool>& v, std::size_t& at, bool otherwise) {
        // Past the end of a script the default answer is returned, so a case with no lock results
        // takes the lock on the first try.
        return at < v.size() ? v[at++] : otherwise;
    }
    std::size_t lockAt_ = 0;
    std::size_t windowAt_ = 0;
};

// Trace of the second case: the lock is busy, a window is seen, 300 ms pass, the window is seen
// again, 300 ms pass, and the window is gone. The lock is then retried at once, with no 200 ms
// pause, and succeeds by default.
TEST(WaitMode, PollsWhileTheWindowLivesThenWaitsThreeSeconds) {
    struct Case {
        const char* name;
        std::vector<bool> locks, windows;
        std::vector<std::string> calls;
    } cases[] = {
        {"lock free at the first look", {}, {}, {"sleep 1000", "lock:ok", "release", "sleep 3000"}},
        {"window lives two polls",
         {false},
         {true, true, false},
         {"sleep 1000", "lock:busy", "window", "sleep 300", "window", "sleep 300", "no-window", "lock:ok", "release",
          "sleep 3000"}},
        {"lock still held after the window went",
         {false, false},
         {true, false, false},
         {"sleep 1000", "lock:busy", "window", "sleep 300", "no-window", "lock:busy", "no-window", "sleep 200",
          "lock:ok", "release", "sleep 3000"}},
        {"no window, lock busy",
         {false, false, false},
         {},
         {"sleep 1000", "lock:busy", "no-window", "sleep 200", "lock:busy", "no-window", "sleep 200", "lock:busy",
          "no-window", "sleep 200", "lock:ok", "release", "sleep 3000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitScript script;
        script.lockResults = c.locks;
        script.windowResults = c.windows;
        // A fresh WaitScript per case resets both cursors and the recorded calls.
        waitForRunningDialer(script.ops());
        EXPECT_EQ(script.calls, c.calls);
    }
}

}  // namespace
}  // namespace keo::dialer
