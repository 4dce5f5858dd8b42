// The single-instance rules of the built dialer, across real processes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <memory>

#include "dialer/ras/ras_layer.h"
#include "dialer/settings/settings.h"
#include "dialer/shell/instance.h"
#include "tests/support/test_support.h"

namespace keo::dialer {
namespace {

using namespace std::chrono_literals;

// Each test gets a private program folder holding a copy of rvk (so the lock
// file is its own), a private registry and a private runtime folder (so the
// dialer windows it looks for are only its own).
class RvkProcessTest : public ::testing::Test {
protected:
    RvkProcessTest() : runtimeEnv_("XDG_RUNTIME_DIR", runtime_.path().string()) {
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        rvk_ = program_ / "rvk";
        std::filesystem::copy_file(test::binDir() / "rvk", rvk_);
    }
    ~RvkProcessTest() override {
        for (auto& p : processes_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10'000);
            }
        }
    }

    QProcess& start(const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
        env.insert("KEO_REGISTRY_DIR", QString::fromStdString(registry_.path().string()));
        env.insert("KEO_PHONEBOOK", QString::fromStdString((registry_ / "phonebook.ini").string()));
        // No provider in these tests: its requests fail at once.
        env.insert("KEO_WEB_HOST", "127.0.0.1:1");
        env.insert("KEO_MAIL_HOST", "127.0.0.1:1");
        env.insert("KEO_SIM_TIMESCALE", "0.01");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QString::fromStdString(rvk_.string()), args);
        EXPECT_TRUE(p->waitForStarted(10'000));
        processes_.push_back(std::move(p));
        return *processes_.back();
    }

    // A dialer that shows its window and holds the lock.
    QProcess& startRunningDialer(const QStringList& args = {}) {
        QProcess& p = start(args);
        EXPECT_TRUE(test::waitUntil([] { return dialerWindowExists(); }, 20s)) << "no dialer window appeared";
        return p;
    }

    // True when the process ended by itself within the time, with exit code 0.
    static bool endsWithZero(QProcess& p, std::chrono::milliseconds within) {
        // waitForFinished is false for a process that has already ended.
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(static_cast<int>(within.count()))) return false;
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    static bool stillRunningAfter(QProcess& p, std::chrono::milliseconds wait) {
        return !p.waitForFinished(static_cast<int>(wait.count())) && p.state() == QProcess::Running;
    }

    test::TempDir program_;
    test::TempDir registry_;
    test::TempDir runtime_;
    test::ScopedEnv runtimeEnv_;
    std::filesystem::path rvk_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(RvkProcessTest, SecondStartEndsAtOnceWhileADialerRuns) {
    // A lock file left by an earlier run blocks nothing.
    test::writeFile(program_ / "RVK.LCK", "");
    QProcess& first = startRunningDialer();
    for (const QStringList& args : {QStringList{}, QStringList{"-z"}, QStringList{"-d"}, QStringList{"-Z", "x"},
                                    QStringList{"x", "-Z"}, QStringList{"-ZZ"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QElapsedTimer t;
        t.start();
        QProcess& second = start(args);
        EXPECT_TRUE(endsWithZero(second, 15s));
        EXPECT_LT(t.elapsed(), 10'000);
    }
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(std::filesystem::exists(program_ / "RVK.LCK"));
}

TEST_F(RvkProcessTest, DashZOpensASecondWindowWithoutTheLock) {
    QProcess& first = startRunningDialer();
    QProcess& second = start({"-Z"});
    EXPECT_TRUE(stillRunningAfter(second, 2s));
    // When the first goes, the second's window is still there to be found.
    first.kill();
    first.waitForFinished(10'000);
    EXPECT_TRUE(test::waitUntil([] { return dialerWindowExists(); }, 20s));
    EXPECT_EQ(second.state(), QProcess::Running);
    // It never took the lock: a normal start now succeeds beside it.
    QProcess& third = start({});
    EXPECT_TRUE(stillRunningAfter(third, 2s));
}

TEST_F(RvkProcessTest, DashDWaitsForTheRunningDialerToGoThenEnds) {
    QProcess& first = startRunningDialer();
    QProcess& waiter = start({"-D"});
    EXPECT_TRUE(stillRunningAfter(waiter, 2500ms));  // waits while the window lives

    QElapsedTimer sinceGone;
    first.kill();
    first.waitForFinished(10'000);
    sinceGone.start();
    // The waiter shows no window while it finishes its wait.
    bool windowSeen = false;
    while (waiter.state() != QProcess::NotRunning && sinceGone.elapsed() < 30'000) {
        windowSeen = windowSeen || dialerWindowExists();
        waiter.waitForFinished(100);
    }
    EXPECT_TRUE(endsWithZero(waiter, 1s));
    EXPECT_FALSE(windowSeen);
    // About 3 s after the lock became free (generous bounds: machines are slow).
    EXPECT_GE(sinceGone.elapsed(), 2500);
    EXPECT_LT(sinceGone.elapsed(), 20'000);
}

TEST_F(RvkProcessTest, DashDWithoutARunningDialerOpensTheWindow) {
    for (const QStringList& args : {QStringList{"-D"}, QStringList{"-D", "x"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess& p = startRunningDialer(args);
        EXPECT_TRUE(stillRunningAfter(p, 1s));
        p.kill();
        p.waitForFinished(10'000);
        ASSERT_TRUE(test::waitUntil([] { return !dialerWindowExists(); }, 10s));
    }
}

// A whole dial run on the simulated line: the first number is busy, the second
// answers; the dialer starts the monitor after releasing its lock, then ends by
// itself and leaves the connection up.
TEST_F(RvkProcessTest, ConnectedDialerReleasesTheLockStartsTheMonitorAndEnds) {
    test::writeFile(registry_ / "phonebook.ini",
                    "[KEO Teste]\r\nDevice=sim\r\nUser=demo\r\nPassword=keo2000\r\nBusy=30001111\r\n");
    test::writeFile(program_ / "keopops.ini",
                    "[SP]\r\nNome=S\xe3o Paulo\r\nSup=(11) 3000-1000\r\nTEL1=30001111\r\nTEL2=30002222\r\n");
    std::filesystem::copy_file(test::binDir() / "keo-link", program_ / "keo-link");
    // The monitor records whether the dialer's lock was free when it started.
    test::writeFile(program_ / "rvkmon",
                    "#!/bin/sh\nd=$(dirname \"$0\")\n"
                    "if flock -n \"$d/RVK.LCK\" true; then echo free > \"$d/monitor.txt\"; "
                    "else echo held > \"$d/monitor.txt\"; fi\n");
    std::filesystem::permissions(program_ / "rvkmon", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    {
        test::ScopedEnv registryEnv("KEO_REGISTRY_DIR", registry_.path().string());
        DialerSettings s;
        s.userName.assign("demo");
        s.password.assign("keo2000");
        s.cityKey.assign("SP");
        s.dialUpEntry.assign("KEO Teste");
        s.attempts.assign("2");
        s.dialMode = 'T';
        s.useDefaultConnection = 'N';
        s.autoDialAtStart = 'S';
        ASSERT_TRUE(SaveSettings(s, true, [](const std::string& e) { FAIL() << e; }));
    }

    QProcess& dialer = start({});
    EXPECT_TRUE(endsWithZero(dialer, 120s));
    EXPECT_EQ(test::readFile(program_ / "monitor.txt"), "free\n");

    RasRemoteAccess ras;
    EXPECT_TRUE(ras.ConnectionActive());  // the connection outlives the dialer
    ras.HangUp();
    EXPECT_TRUE(test::waitUntil([&ras] { return !ras.ConnectionActive(); }, 20s));
}

}  // namespace
}  // namespace keo::dialer
