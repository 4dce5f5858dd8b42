// The remote-access service with the real keo-link across processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/ras/ras.h"
#include "platform/ras/ras_internal.h"
#include "platform/ras/ras_test_reports.h"
#include "test_support.h"

using namespace keo::ras;
using namespace keo::ras::dialtest;
using keo::test::readFile;
using keo::test::ScopedEnv;
using keo::test::TempDir;
using keo::test::waitUntil;
using keo::test::writeFile;
using namespace std::chrono_literals;

namespace {

// Each section sets up one case. In the first, each rule line lists numbers that a dial matches by
// their trailing digits, and the Fail line pairs an error number with numbers after a colon, with
// groups split by semicolons. In the others, one entry has no credentials, one has a DropAfter
// time, one names a port this build cannot dial, one has a slash in its name and so is never
// dialable, and one refuses to answer any number, so its dials stay in progress.
const char* kPhonebook =
    "[KEO Teste]\n"
    "Device=sim\n"
    "PhoneNumber=5550000\n"
    "User=ana\n"
    "Password=segredo\n"
    "NoDialTone=1111\n"
    "Busy=2222, 3333\n"
    "NoAnswer=4444\n"
    "Fail=633:5555; 619:6666,7777\n"
    "\n"
    "[Aberta]\n"
    "PhoneNumber=123\n"
    "\n"
    "[Queda]\n"
    "DropAfter=50\n"
    "\n"
    "[Modem]\n"
    "Device=COM1\n"
    "\n"
    "[com/barra]\n"
    "\n"
    "[Lenta]\n"
    "NoAnswer=*\n";

}  // namespace

// Every test gets its own temporary folder. The phonebook and the runtime folder are pointed into
// it through the environment, so tests never see the user's real connections or entries.
class RasTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Members are built in declaration order, so tmp already exists when these paths are formed
    // from it.
    ScopedEnv phonebook{"KEO_PHONEBOOK", (tmp / "phonebook.ini").string()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (tmp / "run").string()};
    // A small timescale makes the simulated dialling and connecting waits short; RasSlowTest sets
    // it back to 1.
    ScopedEnv scale{"KEO_SIM_TIMESCALE", std::string("0.01")};

    // run plays the part of XDG_RUNTIME_DIR and must exist. The keo-ras folder inside it is left
    // to the library, except in tests that make or fake it themselves.
    void SetUp() override {
        ::mkdir((tmp / "run").c_str(), 0700);
        writeFile(tmp / "phonebook.ini", kPhonebook);
    }
    // Holders are detached processes that outlive the test unless hung up. TearDown runs before
    // the ScopedEnv members restore the environment, so EnumConnections still reads this test's
    // runtime folder.
    void TearDown() override {
        std::vector<Connection> conns;
        EnumConnections(conns, 1000);
        for (auto& c : conns) HangUp(c.handle);
    }

    // The same path runtimeFolder() gives while XDG_RUNTIME_DIR points at tmp/run.
    std::filesystem::path folder() const { return tmp / "run" / "keo-ras"; }

    // The defaults are the credentials of the "KEO Teste" entry. EXPECT is used rather than ASSERT
    // because gtest's fatal assertions only work in functions returning void.
    ConnHandle dial(const std::string& entry, const std::string& number, const std::shared_ptr<Reports>& reports,
                    const std::string& user = "ana", const std::string& password = "segredo") {
        ConnHandle h = 0;
        EXPECT_EQ(Dial({entry, number, user, password}, Reports::into(reports), h), SUCCESS) << entry << " " << number;
        EXPECT_NE(h, 0u);
        return h;
    }

    // The capacity of 1000 only needs to exceed whatever a test dials, so that
    // ERROR_BUFFER_TOO_SMALL never turns up here.
    std::vector<Connection> connections() {
        std::vector<Connection> conns;
        EXPECT_EQ(EnumConnections(conns, 1000), SUCCESS);
        return conns;
    }

    // The listing includes every file name, not only .conn records. The error_code overload gives
    // an empty list when the folder does not exist yet.
    std::vector<std::string> recordFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(folder(), ec)) names.push_back(e.path().filename());
        return names;
    }
};

// A failed dial stops after ConnectDevice. A refused login gets as far as Authenticate, because
// the call was answered first.
TEST_F(RasTest, OutcomeFollowsTheRulesOfTheEntry) {
    const std::vector<std::uint32_t> failsDialling = {RASCS_OpenPort, RASCS_PortOpened, RASCS_ConnectDevice,
                                                      RASCS_Disconnected};
    const std::vector<std::uint32_t> failsLogin = {RASCS_OpenPort,        RASCS_PortOpened,
                                                   RASCS_ConnectDevice,   RASCS_DeviceConnected,
                                                   RASCS_AllDevicesConnected, RASCS_Authenticate,
                                                   RASCS_Disconnected};
    struct Case {
        const char* number;
        const char* user;
        const char* password;
        std::vector<std::uint32_t> states;
        std::uint32_t error;
    };
    // Worked examples: "P333-3" gives the digits 3333, with the leading P and the dash dropped,
    // and that matches the Busy rule. "T0,021113333" gives 0021113333, which ends in 3333 and is
    // busy too. The empty number falls back to the entry's 5550000, which no rule names.
    const Case cases[] = {
        {"T30031234", "ana", "segredo", kConnectSequence, 0},
        {"", "ana", "segredo", kConnectSequence, 0},  // the entry's own number
        {"T1111", "ana", "segredo", failsDialling, ERROR_NO_DIALTONE},
        {"T2222", "ana", "segredo", failsDialling, ERROR_LINE_BUSY},
        {"P333-3", "ana", "segredo", failsDialling, ERROR_LINE_BUSY},    // pulse, with a dash
        {"T0,021113333", "ana", "segredo", failsDialling, ERROR_LINE_BUSY},  // outside line and carrier prefixes
        {"T4444", "ana", "segredo", failsDialling, ERROR_NO_ANSWER},
        {"T5555", "ana", "segredo", failsDialling, ERROR_PORT_NOT_AVAILABLE},
        {"T7777", "ana", "segredo", failsDialling, ERROR_PORT_DISCONNECTED},
        {"T30031234", "ana", "errada", failsLogin, ERROR_AUTHENTICATION_FAILURE},
        {"T30031234", "Ana", "segredo", failsLogin, ERROR_AUTHENTICATION_FAILURE},
        {"T30031234", "", "", failsLogin, ERROR_AUTHENTICATION_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.user + "/" + c.password);
        auto reports = std::make_shared<Reports>();
        ConnHandle h = dial("KEO Teste", c.number, reports, c.user, c.password);
        ASSERT_TRUE(reports->waitFinal());
        auto got = reports->snapshot();
        EXPECT_EQ(statesOf(got), c.states);
        // Per the Notifier contract, only the final RASCS_Disconnected report carries an error;
        // every earlier report must carry 0.
        EXPECT_EQ(got.back().second, c.error);
        for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].second, 0u);

        Connection status;
        if (c.error == 0) {
            EXPECT_EQ(GetConnectStatus(h, status), SUCCESS);
            EXPECT_EQ(status.state, RASCS_Connected);
            EXPECT_EQ(connections().size(), 1u);
            EXPECT_EQ(HangUp(h), SUCCESS);
        } else {
            // A failed dial leaves no connection behind.
            EXPECT_TRUE(connections().empty());
            // The holder of a failed dial has removed its record. HangUp still waits for that
            // holder to exit before returning, which is what lets holderRunning be false right
            // after.
            EXPECT_EQ(HangUp(h), ERROR_INVALID_HANDLE);
        }
        EXPECT_EQ(GetConnectStatus(h, status), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(holderRunning(h));
    }
}

// T2222 is busy, so the dial ends quickly. The lock is taken because the reports object is shared
// with the relay thread.
TEST_F(RasTest, ReportsArriveOffTheCallersThread) {
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("KEO Teste", "T2222", reports);
    ASSERT_TRUE(reports->waitFinal());
    std::lock_guard<std::mutex> lock(reports->mutex);
    for (bool onCaller : reports->onCallerThread) EXPECT_FALSE(onCaller);
    (void)h;
}

// The lowercase "aberta" still finds "Aberta", so entry lookup ignores case. The empty number
// falls back to the entry's 123.
TEST_F(RasTest, AnEntryWithoutUserAcceptsAnyLogin) {
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("aberta", "", reports, "qualquer", "coisa");
    ASSERT_TRUE(reports->waitFinal());
    EXPECT_EQ(statesOf(reports->snapshot()), kConnectSequence);
    auto conns = connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].handle, h);
    EXPECT_EQ(conns[0].entryName, "Aberta");  // as the phonebook writes it
    EXPECT_EQ(conns[0].phoneNumber, "123");
    EXPECT_EQ(conns[0].deviceType, "sim");
}

// Each of these fails inside Dial before any helper starts. So the handle, deliberately set to 77
// first, must come back as 0, and no report must arrive.
TEST_F(RasTest, ImmediateFailuresGiveNoHandleAndNoReport) {
    struct Case {
        std::string entry;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"Nada", ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {"", ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {"com/barra", ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},  // in the file, but never dialable
        {"..\\KEO Teste", ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {"../KEO Teste", ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {"KEO\nTeste", ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {std::string(300, 'x'), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {"Modem", ERROR_DEVICETYPE_DOES_NOT_EXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto reports = std::make_shared<Reports>();
        ConnHandle h = 77;
        EXPECT_EQ(Dial({c.entry, "T123", "ana", "segredo"}, Reports::into(reports), h), c.error);
        EXPECT_EQ(h, 0u);
        EXPECT_TRUE(reports->snapshot().empty());
    }
    ::unlink((tmp / "phonebook.ini").c_str());
    ConnHandle h = 0;
    EXPECT_EQ(Dial({"KEO Teste", "T123", "ana", "segredo"}, nullptr, h), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    EXPECT_TRUE(recordFiles().empty());
}

// The 256-byte limit is inclusive. Bytes 0x80 and above pass; only control characters, slash and
// backslash are refused.
TEST_F(RasTest, ValidEntryNames) {
    EXPECT_TRUE(validEntryName("KEO Discagem"));
    EXPECT_TRUE(validEntryName(std::string(256, 'a')));
    EXPECT_TRUE(validEntryName("S\xE3o Paulo"));  // Windows-1252
    EXPECT_FALSE(validEntryName(std::string(257, 'a')));
    EXPECT_FALSE(validEntryName(""));
    EXPECT_FALSE(validEntryName("a/b"));
    EXPECT_FALSE(validEntryName("a\\b"));
    EXPECT_FALSE(validEntryName("a\tb"));
}

// The phonebook is replaced with a single entry whose password is distinctive, so any leak can be
// found by a plain substring search.
TEST_F(RasTest, RecordIsPrivateHoldsNoSecretAndCountsTraffic) {
    const std::string password = "Pw-Secreta-4711";
    writeFile(tmp / "phonebook.ini", "[Privada]\nUser=ana\nPassword=" + password + "\n");
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("Privada", "T30035678", reports, "ana", password);
    ASSERT_TRUE(reports->waitFor(RASCS_Connected));

    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // The runtime folder must be 0700 and each record 0600, as usableRuntimeFolder and writeRecord
    // require.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto record = folder() / detail::recordFileName(h);
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Connection c;
    ASSERT_EQ(GetConnectStatus(h, c), SUCCESS);
    EXPECT_EQ(c.handle, h);
    EXPECT_EQ(c.entryName, "Privada");
    EXPECT_EQ(c.phoneNumber, "T30035678");
    EXPECT_GT(c.connectedAt, 0);
    EXPECT_GE(c.connectedAt, c.startedAt);
    // The simulated traffic grows while the line is up.
    ASSERT_TRUE(waitUntil([&] { return GetConnectStatus(h, c) == SUCCESS && c.bytesIn > 0; }, 20s));
    // Two successive waits show the count grows while the line is up, not just that it was set
    // once.
    const auto first = c.bytesIn;
    ASSERT_TRUE(waitUntil([&] { return GetConnectStatus(h, c) == SUCCESS && c.bytesIn > first; }, 20s));
    EXPECT_GT(c.bytesOut, 0);

    // The password reaches the holder only through its socket.
    const std::string proc = "/proc/" + std::to_string(c.pid);
    EXPECT_EQ(readFile(record).find(password), std::string::npos);
    EXPECT_EQ(readFile(proc + "/cmdline").find(password), std::string::npos);
    EXPECT_EQ(readFile(proc + "/environ").find(password), std::string::npos);
    // /proc comm ends in a newline. keo-link is 8 bytes, well under the kernel's 15-byte limit, so
    // the name arrives whole.
    EXPECT_EQ(readFile(proc + "/comm"), "keo-link\n");
}

// keo-dial reads the password from stdin, dials and exits. The connection must then live on in its
// holder, still visible, queryable and hang-able from this process.
TEST_F(RasTest, ConnectionOutlivesTheProcessThatDialled) {
    const auto dialer = keo::test::binDir() / "keo-dial";
    const auto out = tmp / "dial.out";
    const std::string cmd = "printf 'segredo\\n' | '" + dialer.string() + "' 'KEO Teste' ana /phone:T30031234 > '" +
                            out.string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(out);
    EXPECT_THAT(readFile(out), ::testing::HasSubstr("connected "));

    // The dialing process has ended; the line is still there for everyone.
    auto conns = connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].entryName, "KEO Teste");
    EXPECT_EQ(conns[0].state, RASCS_Connected);
    Connection c;
    EXPECT_EQ(GetConnectStatus(conns[0].handle, c), SUCCESS);
    EXPECT_TRUE(holderRunning(conns[0].handle));

    EXPECT_EQ(HangUp(conns[0].handle), SUCCESS);
    EXPECT_FALSE(holderRunning(conns[0].handle));
    EXPECT_TRUE(connections().empty());
    EXPECT_TRUE(recordFiles().empty());
    // The record is gone after a successful HangUp, so a second HangUp on the same handle finds
    // nothing.
    EXPECT_EQ(HangUp(conns[0].handle), ERROR_INVALID_HANDLE);
}

// Aberta has no rules, so all three numbers connect and give three live holders.
TEST_F(RasTest, EnumerationsFailWhenTheyDoNotFit) {
    std::vector<std::shared_ptr<Reports>> reports;
    for (int i = 0; i < 3; ++i) {
        reports.push_back(std::make_shared<Reports>());
        dial("Aberta", "T" + std::to_string(100 + i), reports.back());
    }
    for (auto& r : reports) ASSERT_TRUE(r->waitFor(RASCS_Connected));
    // The vector starts with one element to show that a failing call also empties it.
    std::vector<Connection> conns{Connection{}};
    EXPECT_EQ(EnumConnections(conns, 2), ERROR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(conns.empty());
    EXPECT_EQ(EnumConnections(conns, 3), SUCCESS);
    EXPECT_EQ(conns.size(), 3u);

    std::vector<std::string> names{"x"};
    // There are five dialable entries, so a capacity of 4 fails and 5 is enough. The slash-named
    // section is excluded.
    EXPECT_EQ(EnumEntries(names, 4), ERROR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(EnumEntries(names, 5), SUCCESS);
    // Phonebook order; the name with a separator is not an entry.
    EXPECT_EQ(names, (std::vector<std::string>{"KEO Teste", "Aberta", "Queda", "Modem", "Lenta"}));

    ::unlink((tmp / "phonebook.ini").c_str());
    // With the file gone, there are no entries and no error, unlike a file that exists but cannot
    // be read.
    EXPECT_EQ(EnumEntries(names, 5), SUCCESS);
    EXPECT_TRUE(names.empty());
}

// The holder drops the line by itself after the entry's DropAfter time. It reports
// ERROR_DISCONNECTION and removes its record, so the handle stops being valid.
TEST_F(RasTest, LineDropsByItselfAfterItsTime) {
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("Queda", "T1", reports);
    ASSERT_TRUE(reports->waitFor(RASCS_Disconnected));
    auto got = reports->snapshot();
    EXPECT_EQ(got.back(), Report(RASCS_Disconnected, ERROR_DISCONNECTION));
    got.pop_back();
    EXPECT_EQ(statesOf(got), kConnectSequence);
    Connection c;
    EXPECT_EQ(GetConnectStatus(h, c), ERROR_INVALID_HANDLE);
}

TEST_F(RasTest, StaleRecordsAreNotConnections) {
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    // The handle is derived from the record's own pid and start time, because parseRecord refuses
    // records whose handle names another process.
    auto write = [&](detail::Record r) {
        r.conn.handle = detail::makeHandle(static_cast<pid_t>(r.conn.pid), r.pidStart);
        r.conn.entryName = "KEO Teste";
        EXPECT_TRUE(detail::writeRecord(folder(), r));
        return r.conn.handle;
    };
    // A holder that has ended.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    // The child is read before it is reaped: as a zombie it still has a /proc entry with its start
    // time. After waitpid, that pid and start pair names no running process.
    auto childInfo = detail::readProc(child);
    ASSERT_TRUE(childInfo);
    ::waitpid(child, nullptr, 0);
    detail::Record dead;
    dead.conn.pid = child;
    dead.pidStart = childInfo->startTicks;
    dead.program = "keo-link";
    ConnHandle deadHandle = write(dead);
    // A live process that is not a holder (this test), as after pid reuse.
    auto self = detail::readProc(::getpid());
    ASSERT_TRUE(self);
    detail::Record impostor;
    impostor.conn.pid = ::getpid();
    impostor.pidStart = self->startTicks;
    impostor.program = "keo-link";
    ConnHandle impostorHandle = write(impostor);
    // A file with a record's name that is no record.
    writeFile(folder() / detail::recordFileName(12345), "nothing here\n");

    Connection c;
    EXPECT_EQ(GetConnectStatus(deadHandle, c), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetConnectStatus(impostorHandle, c), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(connections().empty());
    // Hanging up the impostor must not signal this process (it would die).
    EXPECT_EQ(HangUp(impostorHandle), ERROR_INVALID_HANDLE);
    EXPECT_EQ(HangUp(deadHandle), ERROR_INVALID_HANDLE);
    // Both stale records were removed, but the unparseable file stays, because readRecord never
    // accepts it and nothing deletes it.
    EXPECT_EQ(recordFiles(), std::vector<std::string>{detail::recordFileName(12345)});

    // Stale records do not stand in the way of a new dial.
    auto reports = std::make_shared<Reports>();
    dial("Aberta", "", reports);
    ASSERT_TRUE(reports->waitFor(RASCS_Connected));
    EXPECT_EQ(connections().size(), 1u);
}

// usableRuntimeFolder refuses a symbolic link even when it points to a private folder of ours. The
// dial fails with 633 and nothing is written through the link.
TEST_F(RasTest, UnsafeRuntimeFolderIsRefused) {
    // Another user's folder, faked by a link to a folder of our own: never followed.
    const auto elsewhere = tmp / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder().c_str()), 0);
    ConnHandle h = 0;
    EXPECT_EQ(Dial({"Aberta", "", "", ""}, nullptr, h), ERROR_PORT_NOT_AVAILABLE);
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    // A folder of ours that others may read is made private before use.
    ::unlink(folder().c_str());
    ASSERT_EQ(::mkdir(folder().c_str(), 0755), 0);
    ::chmod(folder().c_str(), 0755);
    auto reports = std::make_shared<Reports>();
    dial("Aberta", "", reports);
    ASSERT_TRUE(reports->waitFor(RASCS_Connected));
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Dials that take their real time, so that something can happen to them midway.
class RasSlowTest : public RasTest {
protected:
    // This member is constructed after the base class's members, so its value of KEO_SIM_TIMESCALE
    // is the one in effect for these tests.
    ScopedEnv realTime{"KEO_SIM_TIMESCALE", std::string("1")};
};

TEST_F(RasSlowTest, HelperKilledMidDialIsADisconnection) {
    auto reports = std::make_shared<Reports>();
    // Lenta answers no number, so with real timing the dial sits in ConnectDevice long enough to
    // interfere with it.
    ConnHandle h = dial("Lenta", "T1", reports);
    ASSERT_TRUE(reports->waitFor(RASCS_ConnectDevice));
    Connection c;
    ASSERT_EQ(GetConnectStatus(h, c), SUCCESS);
    EXPECT_EQ(c.state, RASCS_ConnectDevice);
    // The killed holder closes its socket without a final report, and relay then reports
    // ERROR_PORT_DISCONNECTED on its own.
    ASSERT_EQ(::kill(static_cast<pid_t>(c.pid), SIGKILL), 0);

    ASSERT_TRUE(reports->waitFor(RASCS_Disconnected, 10s));
    EXPECT_EQ(reports->snapshot().back(), Report(RASCS_Disconnected, ERROR_PORT_DISCONNECTED));
    ASSERT_TRUE(waitUntil([&] { return !holderRunning(h); }, 10s));
    // The record outlives the killed holder. EnumConnections removes it on finding the holder
    // dead, so this call must come before the recordFiles check.
    EXPECT_TRUE(connections().empty());
    EXPECT_TRUE(recordFiles().empty());  // the stale record was cleaned up
}

// Cancelling a watch only affects the process that calls HangUp. So this process's relay still
// passes on the holder's final report, with ERROR_USER_DISCONNECTION.
TEST_F(RasSlowTest, HangUpFromAnotherProcessEndsTheDialWith631) {
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("Lenta", "T1", reports);
    ASSERT_TRUE(reports->waitFor(RASCS_ConnectDevice));
    const auto dialer = keo::test::binDir() / "keo-dial";
    ASSERT_EQ(std::system(("'" + dialer.string() + "' lenta /disconnect > /dev/null").c_str()), 0);
    ASSERT_TRUE(reports->waitFor(RASCS_Disconnected, 10s));
    EXPECT_EQ(reports->snapshot().back(), Report(RASCS_Disconnected, ERROR_USER_DISCONNECTION));
    EXPECT_FALSE(holderRunning(h));
    EXPECT_TRUE(connections().empty());
}

TEST_F(RasSlowTest, OwnHangUpEndsTheDialWithoutFurtherReports) {
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("Lenta", "T1", reports);
    ASSERT_TRUE(reports->waitFor(RASCS_ConnectDevice));
    // HangUp cancels this dial's watch before signalling the holder, so relay drops whatever the
    // holder still sends.
    EXPECT_EQ(HangUp(h), SUCCESS);
    EXPECT_FALSE(holderRunning(h));
    EXPECT_TRUE(connections().empty());
    // As after RasHangUp: the notifier hears nothing more of this dial.
    EXPECT_FALSE(reports->waitFor(RASCS_Disconnected, 500ms));
}

// ---- pieces ------------------------------------------------------------------

TEST(SimRules, NumbersMatchByTheirTrailingDigits) {
    // Examples: "T0031234" has only 7 digits, so the 8-digit rule cannot be its suffix. "*"
    // matches even an empty number, and an empty rule matches nothing.
    struct Case {
        const char* rule;
        const char* number;
        bool matches;
    };
    const Case cases[] = {
        {"30031234", "T30031234", true},      {"30031234", "P30031234", true},
        {"30031234", "30031234", true},       {"3003-1234", "T3003 1234", true},
        {"30031234", "T0,0211130031234", true}, {"30031234", "T30031235", false},
        {"30031234", "T0031234", false},      {"1111, 30031234", "T30031234", true},
        {"", "T30031234", false},             {"*", "T5", true},
        {"*", "", true},                      {"abc", "T1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::ruleMatches(c.rule, detail::dialledDigits(c.number)), c.matches)
            << c.rule << " / " << c.number;
}

// The order of checks decides the result: no dial tone, then busy, then no answer, then Fail. So
// "1" is no dial tone although Busy also lists it.
TEST(SimRules, FirstMatchingRuleDecides) {
    detail::PhonebookEntry e;
    e.noDialTone = "1";
    e.busy = "1, 2";
    e.noAnswer = "2, 3";
    // The groups "0:4" and "x:4" have no usable code and are skipped, so number 4 gets 640 from
    // the next group.
    e.fail = "0:4; x:4; 640:4; 641:5";
    e.user = "u";
    e.password = "p";
    e.dropAfter = 9;
    auto plan = [&](const char* number, const char* user = "u", const char* password = "p") {
        return detail::planSimDial(e, number, user, password, 0.5);
    };
    EXPECT_EQ(plan("T1").error, ERROR_NO_DIALTONE);
    EXPECT_EQ(plan("T2").error, ERROR_LINE_BUSY);
    EXPECT_EQ(plan("T3").error, ERROR_NO_ANSWER);
    EXPECT_EQ(plan("T4").error, 640u);  // groups without a valid code are skipped
    EXPECT_EQ(plan("T5").error, 641u);
    EXPECT_EQ(plan("T6").error, 0u);
    EXPECT_FALSE(plan("T6").authFails);
    EXPECT_EQ(plan("T6").dropAfter, 9);
    // Credentials are compared exactly: "P" is not "p".
    EXPECT_TRUE(plan("T6", "u", "P").authFails);
    EXPECT_TRUE(plan("T6", "x", "p").authFails);
    // A refused login is only found out once the call is answered.
    EXPECT_EQ(plan("T2", "x", "x").error, ERROR_LINE_BUSY);
    // Worked numbers: the dialling time is 3 + 2 × randomUnit, so 0.0 gives 3 seconds and 0.999
    // gives 4.998.
    EXPECT_DOUBLE_EQ(detail::planSimDial(e, "T6", "u", "p", 0.0).dialSeconds, 3.0);
    EXPECT_DOUBLE_EQ(detail::planSimDial(e, "T6", "u", "p", 0.999).dialSeconds, 3.0 + 2 * 0.999);
}

TEST(LinkRequest, RoundTripsAnyBytesAndRejectsDamage) {
    // The password holds a colon, a newline and a NUL, so the encoding must carry lengths rather
    // than rely on separators.
    detail::DialRequest r{"/x/phonebook.ini", "KEO Teste", "T1", "ana", std::string("a:b\n5:\0z", 8)};
    auto encoded = detail::encodeRequest(r);
    auto back = detail::decodeRequest(encoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->phonebook, r.phonebook);
    EXPECT_EQ(back->entry, r.entry);
    EXPECT_EQ(back->number, r.number);
    EXPECT_EQ(back->user, r.user);
    EXPECT_EQ(back->password, r.password);
    // A missing last byte, one extra byte, an impossible length and empty input must each be
    // refused.
    EXPECT_FALSE(detail::decodeRequest(encoded.substr(0, encoded.size() - 1)));
    EXPECT_FALSE(detail::decodeRequest(encoded + "x"));
    EXPECT_FALSE(detail::decodeRequest("KEOLINK1\n99999999999:x\n"));
    EXPECT_FALSE(detail::decodeRequest(""));
}

TEST(ConnectionRecord, RoundTripsAndMustNameItsHolder) {
    detail::Record r;
    r.conn.pid = 4242;
    r.pidStart = 987654;
    r.conn.handle = detail::makeHandle(4242, 987654);
    r.conn.entryName = "KEO Discagem";
    r.conn.phoneNumber = "T3003\n1234";
    r.conn.state = RASCS_Connected;
    r.conn.bytesIn = 17;
    r.program = "keo-link";
    auto back = detail::parseRecord(detail::formatRecord(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->conn.handle, r.conn.handle);
    EXPECT_EQ(back->conn.entryName, "KEO Discagem");
    // The embedded newline becomes a space, because a record keeps each value on one line.
    // bytesOut, never set, keeps its default of -1.
    EXPECT_EQ(back->conn.phoneNumber, "T3003 1234");  // one line per value
    EXPECT_EQ(back->conn.state, RASCS_Connected);
    EXPECT_EQ(back->conn.bytesIn, 17);
    EXPECT_EQ(back->conn.bytesOut, -1);
    EXPECT_EQ(detail::handlePid(r.conn.handle), 4242);
    EXPECT_EQ(detail::handleStart(r.conn.handle), 987654u);

    // The handle still encodes pid 4242 while the record says 4243, so parseRecord refuses it.
    r.conn.pid = 4243;  // a record whose handle belongs to another process
    EXPECT_FALSE(detail::parseRecord(detail::formatRecord(r)));
}

TEST_F(RasTest, DemoPhonebookMakesTheFirstSaoPauloNumberBusy) {
    // This test depends on the demo phonebook shipped in the source tree. Editing that file's
    // entries or rules changes these expectations.
    ScopedEnv demo{"KEO_PHONEBOOK", (keo::test::sourceDir() / "demo" / "phonebook.ini").string()};
    std::vector<std::string> names;
    ASSERT_EQ(EnumEntries(names, 32), SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"KEO Discagem", "KEO Alternativa"}));

    auto busy = std::make_shared<Reports>();
    dial("KEO Discagem", "T30031234", busy, "demo", "keo2000");
    ASSERT_TRUE(busy->waitFinal());
    EXPECT_EQ(busy->snapshot().back(), Report(RASCS_Disconnected, ERROR_LINE_BUSY));

    auto answered = std::make_shared<Reports>();
    ConnHandle h = dial("KEO Discagem", "T30035678", answered, "demo", "keo2000");
    ASSERT_TRUE(answered->waitFinal());
    EXPECT_EQ(answered->snapshot().back().first, RASCS_Connected);
    EXPECT_EQ(HangUp(h), SUCCESS);

    auto alternative = std::make_shared<Reports>();
    dial("KEO Alternativa", "T30031234", alternative, "quem", "quer");
    ASSERT_TRUE(alternative->waitFinal());
    EXPECT_EQ(alternative->snapshot().back().first, RASCS_Connected);
}
