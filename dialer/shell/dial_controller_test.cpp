/*
 * Drives DialController one tick at a time with a window, a remote-access service and online
 * services scripted here, all appending to one journal so tests check both what was asked and in
 * which order. Tests stand in for the notifier by calling ScriptedRas::notify, which passes a
 * state code through the sink the controller handed to DialEntry into FakeWindow::LogStatus and so
 * into lastEvent, the value the controller polls. FakeOnline can run a callback while it reports
 * itself busy, modelling an HTTP wait in which nested ticks or a cancel arrive. Each test starts a
 * run, ticks and feeds events, then checks state, log lines and journal.
 */
#include "dialer/shell/dial_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace keo::dialer {
namespace {

// Everything the collaborators are asked to do, in one ordered journal.
using Journal = std::vector<std::string>;

// Records log lines and journal entries, and stores every status code in the shared lastEvent as
// the documented sink does, so the controller sees the notifier's reports.
class FakeWindow : public DialWindowSink {
public:
    FakeWindow(Journal& j, std::atomic<std::int32_t>& lastEvent) : j_(j), lastEvent_(lastEvent) {}
    void LogStatus(std::int32_t code, const std::string& text) override {
        // The code is stored even when the text is empty, so a report with no text still changes
        // what the controller sees.
        lastEvent_.store(code);
        if (!text.empty()) {
            lines.push_back(text);
            j_.push_back("log:" + text);
        }
    }
    void appendLog(const std::string& line) override {
        lines.push_back(line);
        j_.push_back("append:" + line);
    }
    void ResetControls() override { j_.push_back("reset"); }
    void setAnimation(bool on) override { animation = on; }
    void terminate() override { j_.push_back("terminate"); }
    void ReleaseInstanceLock() override { j_.push_back("release-lock"); }
    // Captures this; the fixture owns the window, so the sink outlives every dial in a test.
    StatusSink statusSink() override {
        return [this](std::int32_t code, const std::string& text) { LogStatus(code, text); };
    }

    std::vector<std::string> lines;
    bool animation = false;

private:
    Journal& j_;
    std::atomic<std::int32_t>& lastEvent_;
};

// Plays the remote-access service: dials succeed unless dialResults says otherwise, and up stands
// for the dialer's own connection as OwnConnectionUp reports it.
class ScriptedRas : public RemoteAccess {
public:
    explicit ScriptedRas(Journal& j) : j_(j) {}
    bool ConnectionActive() override { return false; }
    bool DialEntry(const std::string& entry, const std::string& user, const std::string& password,
                   const std::string& phone, StatusSink sink) override {
        j_.push_back("dial:" + entry + "|" + user + "|" + password + "|" + phone);
        this->sink = std::move(sink);
        // Each dial consumes the next scripted result; once the queue is empty every dial
        // succeeds.
        const bool ok = dialResults.empty() ? true : dialResults.front();
        if (!dialResults.empty()) dialResults.pop_front();
        // A successful dial marks the line up, so connection checks pass until HangUp or a test
        // clears up.
        if (ok) up = true;
        return ok;
    }
    void HangUp() override {
        j_.push_back("hangup");
        up = false;
    }
    bool OwnConnectionUp() override { return up; }
    std::uint32_t StartProgram(const std::string& path) override {
        j_.push_back("start:" + path);
        return 2;  // a failed start is not reported
    }
    int ListDialUpEntries(std::vector<std::string>&) override { return 0; }

    // The notifier's reports for the dial under way.
    void notify(std::int32_t state, const std::string& text) { sink(state, text); }

    std::deque<bool> dialResults;
    bool up = false;
    StatusSink sink;

private:
    Journal& j_;
};

// Online services whose calls can run a callback while busy is set, as a nested tick would find
// them during an HTTP wait.
class FakeOnline : public OnlineOps {
public:
    explicit FakeOnline(Journal& j) : j_(j) {}
    bool UpdatePopDirectory(bool playSound) override {
        // A nested call while busy returns false and leaves no journal entry, as a refused request
        // would.
        if (busy) return false;
        j_.push_back(playSound ? "update:sound" : "update:silent");
        if (duringUpdate) {
            // busy stays true only for the callback, so httpBusy reports true to ticks made inside
            // it and false again once the outer call returns.
            busy = true;
            duringUpdate();
            busy = false;
        }
        return true;
    }
    bool CheckNewMail() override {
        if (busy) return false;
        j_.push_back("mailcheck");
        if (duringMailCheck) {
            busy = true;
            duringMailCheck();
            busy = false;
        }
        return newMail;
    }
    bool httpBusy() const override { return busy; }

    bool busy = false;
    bool newMail = false;
    std::function<void()> duringUpdate;
    std::function<void()> duringMailCheck;

private:
    Journal& j_;
};

// Zeroes every slot first, so a number copied without its terminator still ends in NUL, which the
// controller's strnlen-based slot reading needs.
void setNumbers(DialNumbers& n, const std::vector<std::string>& numbers) {
    n = DialNumbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        std::memcpy(n.numbers[i].data(), numbers[i].data(), numbers[i].size());
    n.count = static_cast<std::int32_t>(numbers.size());
}

class DialControllerTest : public ::testing::Test {
public:
    // With one attempt and two numbers, a run that never connects dials twice, and each attempt
    // line shows a total of 2.
    DialControllerTest() {
        settings.userName.assign("maria");
        settings.password.assign("segredo");
        settings.dialUpEntry.assign("KEO");
        settings.attempts.assign("1");
        settings.dialMode = 'T';
        settings.useDefaultConnection = 'N';
        setNumbers(numbers, {"5551111", "5552222"});
    }

    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) controller.ControlStep();
    }
    // The journal entries that start with `prefix`.
    std::vector<std::string> entries(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : journal)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    long indexOf(const std::string& entry) const {
        auto it = std::find(journal.begin(), journal.end(), entry);
        return it == journal.end() ? -1 : it - journal.begin();
    }
    // Reports a progress state and then the disconnected event, and drops the line as the
    // notifier's failure would; the error number only changes the text.
    void fail(std::uint32_t error = 676) {
        ras.notify(3, "Verificando usu\xe1rio e senha");
        ras.notify(kEventDisconnected, "Desconectado: " + std::to_string(error));
        ras.up = false;
    }
    // Reports progress and then the connected event; the line is already up from the dial.
    void connect() {
        ras.notify(14, "Usu\xe1rio aceito");
        ras.notify(kEventConnected, "Conectado");
    }

    Journal journal;
    // Shared by the window, which stores each status code, and the controller, which reads it and
    // stores the disconnected event itself.
    std::atomic<std::int32_t> lastEvent{0};
    DialerSettings settings;
    DialNumbers numbers;
    // The controller keeps a reference to this string, so a test can change the system root after
    // the controller is built.
    std::string systemRootValue;
    FakeWindow window{journal, lastEvent};
    ScriptedRas ras{journal};
    FakeOnline online{journal};
    // Declared last, so every member it refers to is built before it; the program folder ends in a
    // slash and the callback names the default connection used when useDefaultConnection is S.
    DialController controller{ControllerDeps{ras, online, settings, numbers, window, lastEvent, "/opt/keo/",
                                             systemRootValue, [] { return std::string("Padr\xe3o do Windows"); }}};
};

// The first tick dials; a tick in the Dialing state sees the failure, hangs up and waits two
// ticks, the countdown going 2 to 1 to 0, before dialling the next number.
TEST_F(DialControllerTest, OnePassOverTwoNumbersThenGivesUp) {
    controller.startRun();
    tick();  // first attempt at the first tick
    EXPECT_EQ(controller.state(), dsDialing);
    EXPECT_EQ(window.lines.back(), "Discando (1/2) 5551111");
    EXPECT_EQ(entries("dial:"), std::vector<std::string>{"dial:KEO|maria|segredo|T5551111"});
    EXPECT_TRUE(window.animation);

    tick();  // notifier still busy: keeps waiting
    EXPECT_EQ(controller.state(), dsDialing);
    fail();
    tick();  // sees the disconnection
    EXPECT_EQ(controller.state(), dsRedialWait);
    EXPECT_EQ(journal.back(), "hangup");
    tick();
    EXPECT_EQ(controller.state(), dsRedialWait);
    tick();
    EXPECT_EQ(controller.state(), dsDialNext);
    EXPECT_EQ(entries("dial:").size(), 1u);
    tick();  // the next number, about 3 s after the failure was seen
    EXPECT_EQ(window.lines.back(), "Discando (2/2) 5552222");
    EXPECT_EQ(entries("dial:").back(), "dial:KEO|maria|segredo|T5552222");
    // The attempt line logs with code 0, which replaces the disconnected event stored by the
    // failed first dial.
    EXPECT_EQ(lastEvent.load(), 0);  // the attempt line reset it

    fail(678);
    tick(3);  // hang-up, then the pause
    EXPECT_EQ(controller.state(), dsDialNext);
    // The number index has reached the count of 2, so the pass count goes to 1, equals the single
    // attempt, and the run gives up.
    tick();
    EXPECT_EQ(window.lines.back(), "Tentativas Esgotadas");
    EXPECT_EQ(controller.state(), dsFinish);
    EXPECT_EQ(controller.passCount(), 1);
    // finish counts the tick countdown down from 2 to 1 and returns, so the reset waits one more
    // tick.
    tick();
    EXPECT_EQ(controller.state(), dsFinish);
    EXPECT_TRUE(entries("reset").empty());
    tick();
    EXPECT_EQ(controller.state(), dsIdle);
    EXPECT_EQ(entries("reset").size(), 1u);
    // No terminate, because lastEvent holds the disconnected event, not the connected one.
    EXPECT_TRUE(entries("terminate").empty());
    EXPECT_EQ(entries("dial:").size(), 2u);
    // Animation is set at the start of each tick from the state, so only the tick after the one
    // that went idle turns it off.
    tick();
    EXPECT_FALSE(window.animation);
}

// The total in each attempt line is attempts times the number count, and the run gives up on the
// tick that would start pass number attempts plus one.
TEST_F(DialControllerTest, TotalsAndPassesFollowTheAttemptsSetting) {
    struct Case {
        const char* attempts;
        std::vector<std::string> lines;  // the first attempt lines of a run that never connects
    } cases[] = {
        {"2", {"Discando (1/4) 5551111", "Discando (2/4) 5552222", "Discando (3/4) 5551111",
               "Discando (4/4) 5552222", "Tentativas Esgotadas"}},
        {" 3x", {"Discando (1/6) 5551111", "Discando (2/6) 5552222", "Discando (3/6) 5551111"}},
    };
    // The attempts text goes through a C-style atol, so a leading blank is skipped and reading
    // stops at x, giving 3 and a total of 6; that case runs only three attempts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempts);
        settings.attempts.assign(c.attempts);
        window.lines.clear();
        controller.startRun();
        for (std::size_t i = 0; i < c.lines.size() && controller.state() != dsFinish; ++i) {
            tick();
            if (controller.state() == dsDialing) {
                fail();
                // Three ticks hang up and wait out the two-tick pause, leaving the controller
                // ready to dial on the next tick.
                tick(3);
            }
        }
        std::vector<std::string> attemptLines;
        for (const auto& l : window.lines)
            if (l.rfind("Discando", 0) == 0 || l == "Tentativas Esgotadas") attemptLines.push_back(l);
        EXPECT_EQ(attemptLines, c.lines);
        // Cancel and three ticks hang up and count the finish down, so the next case starts from
        // idle with the countdown back at 2.
        controller.cancel();
        tick(3);
        ASSERT_EQ(controller.state(), dsIdle);
    }
}

// Zero, empty, or not a number: no pass ever reaches the limit, so only
// "Cancelar" ends the run.
TEST_F(DialControllerTest, AttemptsThatAreNoPositiveNumberRedialUntilCancel) {
    // Each of these reads as 0, so the total shows 0 and the pass count, which only grows, never
    // equals it.
    for (const char* attempts : {"0", "", "abc"}) {
        SCOPED_TRACE(attempts);
        settings.attempts.assign(attempts);
        journal.clear();
        window.lines.clear();
        controller.startRun();
        for (int attempt = 1; attempt <= 7; ++attempt) {
            tick();
            ASSERT_EQ(controller.state(), dsDialing);
            // Odd attempts dial the first number and even ones the second, as the index wraps
            // after each pair.
            EXPECT_EQ(window.lines.back(), "Discando (" + std::to_string(attempt) + "/0) " +
                                               (attempt % 2 ? "5551111" : "5552222"));
            fail();
            tick(3);
        }
        // Dials 3, 5 and 7 each start a new pass, so seven dials make three passes.
        EXPECT_EQ(controller.passCount(), 3);
        EXPECT_EQ(std::count(window.lines.begin(), window.lines.end(), "Tentativas Esgotadas"), 0);

        controller.cancel();
        EXPECT_EQ(window.lines.back(), "Conex\xe3o cancelada");
        EXPECT_EQ(controller.state(), dsHangUp);
        journal.clear();
        tick();
        // The journal was cleared after the cancel logged its line, so the hang-up is the only
        // entry.
        EXPECT_EQ(journal, (Journal{"hangup"}));
        tick(2);
        EXPECT_EQ(controller.state(), dsIdle);
        EXPECT_EQ(journal, (Journal{"hangup", "reset"}));
    }
}

// A cancel in the middle of a dial hangs up on the next tick and returns to idle two ticks later
// without ending the process.
TEST_F(DialControllerTest, CancelWhileDiallingHangsUpAndReturnsToIdle) {
    controller.startRun();
    tick();
    ras.notify(3, "Verificando usu\xe1rio e senha");
    controller.cancel();
    // The cancel's log line stores code 0, replacing the progress state 3 the notifier had just
    // stored.
    EXPECT_EQ(lastEvent.load(), 0);
    EXPECT_EQ(window.lines.back(), "Conex\xe3o cancelada");
    tick();
    EXPECT_EQ(journal.back(), "hangup");
    EXPECT_EQ(controller.state(), dsFinish);
    tick();
    EXPECT_EQ(controller.state(), dsFinish);
    tick();
    EXPECT_EQ(controller.state(), dsIdle);
    EXPECT_EQ(journal.back(), "reset");
    // terminate needs lastEvent to hold the connected event, and it holds 0 here.
    EXPECT_TRUE(entries("terminate").empty());
}

// With no numbers dialNext gives up before it looks at passes, so the attempts setting, even 0,
// changes nothing and no dial or hang-up happens.
TEST_F(DialControllerTest, EmptyNumberListGivesUpAtOnce) {
    for (const char* attempts : {"3", "0"}) {
        SCOPED_TRACE(attempts);
        settings.attempts.assign(attempts);
        setNumbers(numbers, {});
        journal.clear();
        controller.startRun();
        tick();
        EXPECT_EQ(journal, (Journal{"log:Tentativas Esgotadas"}));
        EXPECT_EQ(controller.state(), dsFinish);
        tick(2);
        EXPECT_EQ(controller.state(), dsIdle);
        EXPECT_TRUE(entries("dial:").empty());
    }
}

// A dial that cannot start goes straight to finishing: the attempt line still shows the full total
// of 5 times 2, but no second dial follows.
TEST_F(DialControllerTest, DialThatCannotStartEndsTheRunWithoutRetry) {
    ras.dialResults = {false};
    settings.attempts.assign("5");
    controller.startRun();
    tick();
    EXPECT_EQ(window.lines.back(), "Discando (1/10) 5551111");
    EXPECT_EQ(controller.state(), dsFinish);
    tick(2);
    EXPECT_EQ(controller.state(), dsIdle);
    tick(5);
    EXPECT_EQ(entries("dial:").size(), 1u);
    EXPECT_EQ(entries("reset").size(), 1u);
}

// S takes the entry name from the callback, any other flag, NUL included, takes the stored dial-up
// entry, and the dial mode character prefixes the number.
TEST_F(DialControllerTest, EntryAndDialStringFollowTheSettings) {
    struct Case {
        char useDefault;
        char mode;
        std::string expected;
    } cases[] = {
        {'S', 'T', "dial:Padr\xe3o do Windows|maria|segredo|T5551111"},
        {'N', 'P', "dial:KEO|maria|segredo|P5551111"},
        {'\0', 'T', "dial:KEO|maria|segredo|T5551111"},
    };
    for (const auto& c : cases) {
        settings.useDefaultConnection = c.useDefault;
        settings.dialMode = c.mode;
        journal.clear();
        controller.startRun();
        tick();
        EXPECT_EQ(entries("dial:"), std::vector<std::string>{c.expected});
        controller.cancel();
        tick(3);
    }
}

// On the tick after the one that saw the connection, online runs the update, releases the instance
// lock and starts the monitor; the next tick checks mail, logs the notice and moves to finishing,
// and two ticks later the countdown ends with terminate because lastEvent still holds the
// connected event.
TEST_F(DialControllerTest, ConnectionWithMailStartsTheMonitorAndEndsTheProcess) {
    online.newMail = true;
    controller.startRun();
    tick();
    connect();
    tick();  // sees the connection
    EXPECT_EQ(controller.state(), dsOnline);
    tick();
    EXPECT_EQ(controller.state(), dsMailCheck);
    // The lock goes before the monitor starts, after the update.
    const long update = indexOf("update:sound");
    const long release = indexOf("release-lock");
    const long monitor = indexOf("start:/opt/keo/rvkmon.exe");
    ASSERT_GE(update, 0);
    EXPECT_LT(update, release);
    EXPECT_LT(release, monitor);
    tick();
    EXPECT_EQ(controller.state(), dsFinish);
    EXPECT_EQ(lastEvent.load(), kEventConnected);  // the mail line does not touch it
    ASSERT_GE(window.lines.size(), 2u);
    EXPECT_EQ(window.lines[window.lines.size() - 2], "Conectado");
    EXPECT_EQ(window.lines.back(), ">>>> Voce tem e-mail <<<<");
    EXPECT_EQ(journal.back(), "append:>>>> Voce tem e-mail <<<<");
    tick();
    EXPECT_TRUE(entries("terminate").empty());
    tick();  // the fourth tick after the one that saw the connection
    EXPECT_EQ(entries("terminate").size(), 1u);
    EXPECT_EQ(controller.state(), dsIdle);
    EXPECT_TRUE(entries("hangup").empty());  // the connection stays up
    EXPECT_EQ(entries("start:"), std::vector<std::string>{"start:/opt/keo/rvkmon.exe"});
}

// The system monitor starts after the mail check only when the system root is set and its system32
// folder holds rasmon.exe; the program folder's monitor starts in every case.
TEST_F(DialControllerTest, SystemMonitorStartsOnlyWhenTheSystemFolderHoldsIt) {
    test::TempDir root;
    std::filesystem::create_directories(root / "system32");
    struct Case {
        std::string systemRoot;
        bool present;
        bool started;
    } cases[] = {
        {root.path().string(), true, true},
        {root.path().string(), false, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemRoot + (c.present ? " present" : " absent"));
        // Cleared first so each case sees only the file it asks for.
        std::filesystem::remove(root / "system32" / "rasmon.exe");
        if (c.present) test::writeFile(root / "system32" / "rasmon.exe", "");
        systemRootValue = c.systemRoot;
        journal.clear();
        controller.startRun();
        tick();
        connect();
        // Three ticks: seeing the connection, the online step and the mail check, which leaves the
        // state at finishing.
        tick(3);
        const std::string rasmon = "start:" + (root / "system32" / "rasmon.exe").string();
        std::vector<std::string> expected{"start:/opt/keo/rvkmon.exe"};
        if (c.started) expected.push_back(rasmon);
        EXPECT_EQ(entries("start:"), expected);
        if (c.started) {
            EXPECT_LT(indexOf("mailcheck"), indexOf(rasmon));
        }
        EXPECT_EQ(controller.state(), dsFinish);
        tick(2);
        // The journal is cleared per case, so exactly one terminate shows each run still ends the
        // process.
        ASSERT_EQ(entries("terminate").size(), 1u);
    }
}

// Each case loses the line at a different post-connect step; connectionCheck runs after that
// step's own work, moves to hang-up and stores the disconnected event, so the finish neither
// redials nor terminates.
TEST_F(DialControllerTest, ConnectionLostDuringThePostConnectStepsReturnsToIdle) {
    struct Case {
        const char* name;
        std::function<void(DialControllerTest&)> arrange;
        int ticksToLoss;  // ticks after the one that saw the connection
    } cases[] = {
        {"own connection gone at the update",
         [](DialControllerTest& t) { t.online.duringUpdate = [&t] { t.ras.up = false; }; }, 1},
        {"disconnected report during the update",
         [](DialControllerTest& t) {
             // The report reaches LogStatus, which stores the disconnected event while the line
             // still counts as up, so connectionCheck fails on the event alone.
             t.online.duringUpdate = [&t] { t.ras.notify(kEventDisconnected, "Desconectado: x"); };
         },
         1},
        {"own connection gone at the mail check",
         [](DialControllerTest& t) { t.online.duringMailCheck = [&t] { t.ras.up = false; }; }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Callbacks from the previous case are removed before this case installs its own.
        online.duringUpdate = nullptr;
        online.duringMailCheck = nullptr;
        c.arrange(*this);
        journal.clear();
        controller.startRun();
        tick();
        connect();
        tick();
        // The loss shows on the tick that runs the step in which it happens: one tick for the
        // update, two for the mail check, where the move to finishing is overridden by the
        // hang-up.
        tick(c.ticksToLoss);
        EXPECT_EQ(window.lines.back(), "Conex\xe3o fechada");
        EXPECT_EQ(controller.state(), dsHangUp);
        // connectionCheck's log line stored 0, and the store after it replaced that with the
        // disconnected event.
        EXPECT_EQ(lastEvent.load(), kEventDisconnected);
        tick();
        EXPECT_EQ(journal.back(), "hangup");
        tick(2);
        EXPECT_EQ(controller.state(), dsIdle);
        EXPECT_TRUE(entries("terminate").empty());
        EXPECT_EQ(entries("dial:").size(), 1u);  // no redial
    }
}

// Ticks nested in an HTTP wait find the exchange busy: they neither start a
// monitor nor advance the state; the outer tick does that once it returns.
TEST_F(DialControllerTest, NestedTicksDuringTheUpdateDoNotAdvance) {
    controller.startRun();
    tick();
    connect();
    tick();
    // Each nested step finds FakeOnline busy, so the update call is refused, httpBusy is true and
    // online leaves the state, the lock and the monitor alone; the line is up, so connectionCheck
    // does nothing either.
    online.duringUpdate = [this] {
        for (int i = 0; i < 3; ++i) {
            controller.ControlStep();
            EXPECT_EQ(controller.state(), dsOnline);
        }
        EXPECT_TRUE(entries("start:").empty());
        EXPECT_TRUE(entries("release-lock").empty());
    };
    // Once the update returns, the outer step releases the lock, starts the monitor and moves to
    // the mail check, each exactly once.
    tick();
    EXPECT_EQ(controller.state(), dsMailCheck);
    EXPECT_EQ(entries("update:sound").size(), 1u);
    EXPECT_EQ(entries("start:").size(), 1u);
    EXPECT_EQ(entries("release-lock").size(), 1u);
}

// The nested step finds the mail check busy and changes nothing; the cancel inside the wait sets
// hang-up, and the outer mail check, seeing it, does not move on to finishing.
TEST_F(DialControllerTest, CancelDuringTheMailCheckSurvivesIt) {
    online.newMail = true;
    controller.startRun();
    tick();
    connect();
    tick(2);
    ASSERT_EQ(controller.state(), dsMailCheck);
    online.duringMailCheck = [this] {
        controller.ControlStep();  // a nested tick: no change
        EXPECT_EQ(controller.state(), dsMailCheck);
        controller.cancel();  // the click, inside the wait
    };
    tick();
    EXPECT_EQ(controller.state(), dsHangUp);
    tick();
    EXPECT_EQ(journal.back(), "hangup");
    tick(2);
    EXPECT_EQ(controller.state(), dsIdle);
    // The cancel's log line stored 0, so the finish ends without terminate.
    EXPECT_TRUE(entries("terminate").empty());
}

// A cancel inside the update leaves the state at hang-up, so online skips the lock release and the
// monitor, and the mail check never runs.
TEST_F(DialControllerTest, CancelDuringTheUpdateSurvivesItAndStartsNoMonitor) {
    online.newMail = true;
    controller.startRun();
    tick();
    connect();
    tick();
    ASSERT_EQ(controller.state(), dsOnline);
    online.duringUpdate = [this] { controller.cancel(); };
    tick();
    EXPECT_EQ(controller.state(), dsHangUp);
    EXPECT_TRUE(entries("start:").empty());
    EXPECT_TRUE(entries("release-lock").empty());
    tick();
    EXPECT_EQ(journal.back(), "hangup");
    tick(2);
    EXPECT_EQ(controller.state(), dsIdle);
    EXPECT_TRUE(entries("mailcheck").empty());
    EXPECT_TRUE(entries("terminate").empty());
}

}  // namespace
}  // namespace keo::dialer
